#pragma once
#include <X11/Xlib.h>

namespace host {

// Another program may destroy the program's windows at any time (`xdotool windowclose`, a window
// manager that misbehaves). The requests already on their way to such a window then fail, and so
// does each request on what was made from it in the meantime (a pixmap, a GC, a picture): GDK
// ends the program on the first of those errors. From this call on, an error that names a
// window, pixmap, GC or picture this connection made is passed over (the window's DestroyNotify
// follows, and the window is made anew from it); every other error goes to GDK as before. Such an
// error is then not seen by a GDK error trap either: a trapped request on a lost window reads as
// done, whatever it returned. Call once, with GDK's display, after GTK is up.
void pass_over_errors_of_lost_windows(Display* display);

// The resource ids a connection makes: those with `(id & ~mask) == base`.
struct ResourceRange {
  XID base = 0;
  XID mask = 0;
};

// Whether `error` is one a window destroyed under the client of `own` leaves behind: a missing
// window, pixmap, drawable or GC, or the Render extension's missing picture (`bad_picture`, 0
// when there is no Render), named by an id of the client's own.
bool is_error_of_lost_window(const XErrorEvent& error, ResourceRange own, int bad_picture);

}  // namespace host
