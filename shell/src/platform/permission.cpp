#include "platform/permission.h"

#include <X11/extensions/XInput2.h>

#include "platform/input_devices.h"
#include "platform/session.h"
#include "platform/x11.h"

namespace platform {
namespace {

bool own_display_offers_raw_input() {
  XDisplayPtr display = open_display();
  return display && display_offers_raw_input(display.get());
}

bool may_listen() {
  return is_wayland_session() ? any_keyboard_readable(input_device_root()) : own_display_offers_raw_input();
}

}  // namespace

bool display_offers_raw_input(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 1;
  if (XIQueryVersion(display, &major, &minor) != 0) return false;
  return major > 2 || (major == 2 && minor >= 1);
}

bool AXIsProcessTrusted() { return may_listen(); }

bool AXIsProcessTrustedWithOptions(bool) { return may_listen(); }

bool CGPreflightListenEventAccess() { return may_listen(); }

bool CGRequestListenEventAccess() { return may_listen(); }

}  // namespace platform
