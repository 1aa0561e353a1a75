#pragma once
// A window's X input shape as the server holds it, for the tests of the pet window's input shape.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

#include "host/physical.h"

namespace testing_x11 {

// The rectangles of the window's input shape once the server has taken every request sent so far;
// none when the window takes no click.
inline std::vector<host::PhysicalBox> input_shape(Display* display, unsigned long window) {
  XSync(display, False);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  std::vector<host::PhysicalBox> boxes;
  for (int i = 0; i < count; ++i) boxes.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return boxes;
}

}  // namespace testing_x11
