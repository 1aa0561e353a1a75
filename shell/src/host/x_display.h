#pragma once
#include <stdexcept>
#include <string>

// The program's whole native side speaks X11: in a Wayland session it is an X client of
// Xwayland, never a Wayland client of its own.
namespace host {

// No X display could be opened; what() says why and what to do, in one line.
class NoXDisplay : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the environment tells a user whose X display cannot be opened: `display` is DISPLAY
// (null or empty when unset), `wayland_session` whether a Wayland session runs.
std::string no_x_display_reason(const char* display, bool wayland_session);

// Starts GTK on GDK's X11 backend, whatever backend the session would pick; throws NoXDisplay
// when there is no X display to open.
void init_gtk_on_x11();

}  // namespace host
