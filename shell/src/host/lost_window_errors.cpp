#include "host/lost_window_errors.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

namespace host {
namespace {

// Xlib calls an error handler with no data of its own: what it needs is kept here, for the one
// display GDK opened.
struct PassOver {
  Display* display = nullptr;
  XErrorHandler gdk = nullptr;
  ResourceRange own;
  int bad_picture = 0;
};

PassOver& pass_over() {
  static PassOver state;
  return state;
}

int on_x_error(Display* display, XErrorEvent* error) {
  const PassOver& state = pass_over();
  if (display == state.display && is_error_of_lost_window(*error, state.own, state.bad_picture)) return 0;
  return state.gdk ? state.gdk(display, error) : 0;
}

// Render's first error code, whose BadPicture is the second.
int render_bad_picture(Display* display) {
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "RENDER", &opcode, &first_event, &first_error)) return 0;
  return first_error + 1;
}

}  // namespace

bool is_error_of_lost_window(const XErrorEvent& error, ResourceRange own, int bad_picture) {
  const bool lost_resource = error.error_code == BadWindow || error.error_code == BadPixmap ||
                             error.error_code == BadDrawable || error.error_code == BadGC ||
                             (bad_picture != 0 && error.error_code == bad_picture);
  return lost_resource && own.mask != 0 && (error.resourceid & ~own.mask) == own.base;
}

void pass_over_errors_of_lost_windows(Display* display) {
  PassOver& state = pass_over();
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
  state.display = display;
  state.own = {setup->resource_id_base, setup->resource_id_mask};
  state.bad_picture = render_bad_picture(display);
  state.gdk = XSetErrorHandler(on_x_error);
}

}  // namespace host
