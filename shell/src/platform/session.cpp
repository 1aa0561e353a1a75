#include "platform/session.h"

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// A WAYLAND_DISPLAY can be imported into an X session (from a systemd user environment, a
// terminal multiplexer started elsewhere), while the login manager names the session's kind
// right. Only the kinds that say which display server there is decide: a compositor started
// from a console login runs in a session of type "tty", where WAYLAND_DISPLAY is the only sign.
bool is_wayland_session() {
  const std::string_view type = env("XDG_SESSION_TYPE");
  if (type == "wayland") return true;
  if (type == "x11") return false;
  return !env("WAYLAND_DISPLAY").empty();
}

}  // namespace platform
