#include "platform/permission.h"

#include <X11/extensions/XInput2.h>

#include "platform/x11.h"

namespace platform {
namespace {

bool own_display_offers_raw_input() {
  XDisplayPtr display = open_display();
  return display && display_offers_raw_input(display.get());
}

}  // namespace

bool display_offers_raw_input(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return false;
  int major = 2, minor = 1;
  if (XIQueryVersion(display, &major, &minor) != 0) return false;
  return major > 2 || (major == 2 && minor >= 1);
}

bool AXIsProcessTrusted() { return own_display_offers_raw_input(); }

bool AXIsProcessTrustedWithOptions(bool) { return own_display_offers_raw_input(); }

bool CGPreflightListenEventAccess() { return own_display_offers_raw_input(); }

bool CGRequestListenEventAccess() { return own_display_offers_raw_input(); }

}  // namespace platform
