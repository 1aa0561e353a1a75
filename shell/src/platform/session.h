#pragma once

namespace platform {

// A Wayland session: the X server, where there is one, is the compositor's Xwayland, which
// sees only the input of X programs. XDG_SESSION_TYPE decides when it is "x11" or "wayland";
// otherwise a WAYLAND_DISPLAY makes it one.
bool is_wayland_session();

}  // namespace platform
