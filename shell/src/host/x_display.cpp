#include "host/x_display.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/session.h"

namespace host {
namespace {

bool set(const char* value) { return value && *value; }

}  // namespace

std::string no_x_display_reason(const char* display, bool wayland_session) {
  if (set(display))
    return std::string("cannot open the X display \"") + display +
           "\": check that its server runs and that this user may connect to it (XAUTHORITY)";
  if (wayland_session)
    return "this Wayland session offers no X display (DISPLAY is not set), and ZazoZuzi runs through Xwayland: "
           "install Xwayland (on Debian: sudo apt install xwayland), then log out and in again";
  return "no X display: DISPLAY is not set; start ZazoZuzi from a desktop session";
}

void init_gtk_on_x11() {
  // Whatever backend GDK_BACKEND names: the native side speaks X11 alone.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    throw NoXDisplay(no_x_display_reason(std::getenv("DISPLAY"), platform::is_wayland_session()));
}

}  // namespace host
