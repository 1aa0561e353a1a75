#include "platform/pointer.h"

#include <X11/Xlib.h>

#include <iterator>

namespace platform {

std::optional<PointerState> query_pointer(Display* display, unsigned long window) {
  if (!display) return std::nullopt;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, window ? window : DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x,
                     &win_y, &mask))
    return std::nullopt;
  return PointerState{root_x, root_y, win_x, win_y, mask};
}

bool CGEventSourceButtonState(Display* display, CGEventSourceStateID, CGMouseButton button) {
  constexpr unsigned int kMasks[] = {Button1Mask, Button3Mask, Button2Mask};
  if (button >= std::size(kMasks)) return false;
  auto pointer = query_pointer(display);
  return pointer && (pointer->buttons & kMasks[button]) != 0;
}

}  // namespace platform
