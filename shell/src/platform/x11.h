#pragma once
#include <X11/Xlib.h>

#include <memory>

namespace platform {

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display) XCloseDisplay(display);
  }
};

// A thread's own connection to the X server; background threads never share GTK's.
using XDisplayPtr = std::unique_ptr<Display, DisplayCloser>;

inline XDisplayPtr open_display() { return XDisplayPtr(XOpenDisplay(nullptr)); }

}  // namespace platform
