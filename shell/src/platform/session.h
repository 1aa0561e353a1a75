#pragma once

namespace platform {

// A Wayland session: the X server, where there is one, is the compositor's Xwayland, which
// sees only the input of X programs.
bool is_wayland_session();

}  // namespace platform
