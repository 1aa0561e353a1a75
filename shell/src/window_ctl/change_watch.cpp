#include "window_ctl/change_watch.h"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace window_ctl {
namespace {

constexpr long kWindowEvents = StructureNotifyMask | PropertyChangeMask;

// Raw motion of every pointing device, on the root: the opcode its events carry, or -1 when
// the server offers no XInput 2.
int listen_for_pointer_motion(Display* display) {
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success)
    return -1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  return opcode;
}

// The window a structure event is about, rather than the one it was selected on; 0 for others.
unsigned long changed_window(const XEvent& event) {
  switch (event.type) {
    case ConfigureNotify:
      return event.xconfigure.window;
    case MapNotify:
      return event.xmap.window;
    case UnmapNotify:
      return event.xunmap.window;
    case DestroyNotify:
      return event.xdestroywindow.window;
    case ReparentNotify:
      return event.xreparent.window;
    case GravityNotify:
      return event.xgravity.window;
    default:
      return 0;
  }
}

}  // namespace

ChangeWatch::ChangeWatch(Display* display) : display_(display) {
  if (!display_) return;
  xi_opcode_ = listen_for_pointer_motion(display_);
  // Windows that appear, go, move or restack; the window manager's lists; the settings.
  const ::Window root = DefaultRootWindow(display_);
  XSelectInput(display_, root, SubstructureNotifyMask | PropertyChangeMask);
  if (int error = 0; XRRQueryExtension(display_, &randr_event_base_, &error))
    XRRSelectInput(display_, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  else
    randr_event_base_ = -1;
  XFlush(display_);
}

void ChangeWatch::watch_pet(unsigned long window) {
  pet_ = window;
  if (!display_ || window == 0) return;
  // Only its place and size: the pet's own properties matter to neither check.
  XSelectInput(display_, window, StructureNotifyMask);
  XFlush(display_);
}

void ChangeWatch::watch_windows(const std::vector<unsigned long>& windows) {
  if (!display_) return;
  // A window that has gone meanwhile makes the server answer with an error, which is ignored.
  for (unsigned long window : windows)
    if (window != pet_ && std::find(watched_.begin(), watched_.end(), window) == watched_.end())
      XSelectInput(display_, window, kWindowEvents);
  watched_ = windows;
  XFlush(display_);
}

Changes ChangeWatch::take() {
  Changes changes = std::exchange(heard_, {});
  changes.pointer |= !hears_pointer();
  if (!display_) return changes;
  // Mostly nothing has come: the wait that just ended knows it, or one look at the socket does.
  const bool quiet = std::exchange(quiet_, false);
  if (XQLength(display_) == 0) {
    if (quiet) return changes;
    pollfd socket{ConnectionNumber(display_), POLLIN, 0};
    if (poll(&socket, 1, 0) <= 0) return changes;
  }
  changes |= read_queued();
  return changes;
}

void ChangeWatch::wait(std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
  quiet_ = false;
  if (display_ && XQLength(display_) == 0) {
    pollfd socket{ConnectionNumber(display_), POLLIN, 0};
    const int ready = poll(&socket, 1, static_cast<int>(period.count()));
    if (ready == 0) {
      quiet_ = true;
      return;
    }
    if (ready > 0) heard_ |= read_queued();
  }
  std::this_thread::sleep_until(end);
}

Changes ChangeWatch::read_queued() {
  Changes changes;
  while (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
      changes.pointer = true;
    } else if (randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                          event.type == randr_event_base_ + RRNotify)) {
      // Keeps this connection's idea of the screen's size, which the display list falls back on.
      XRRUpdateConfiguration(&event);
      changes.displays = changes.windows = true;
    } else if (pet_ != 0 && changed_window(event) == pet_) {
      changes.pet_window = true;
    } else {
      changes.windows = true;
    }
  }
  return changes;
}

}  // namespace window_ctl
