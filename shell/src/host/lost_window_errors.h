#pragma once
#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <array>
#include <cstddef>

namespace host {

// Another program may destroy the program's windows at any time (`xdotool windowclose`, a window
// manager that misbehaves). The requests already on their way to such a window then fail, and so
// does each request on what was made from it in the meantime (a pixmap, a GC, a picture): GDK
// ends the program on the first of those errors, and while one of its error traps is open its own
// handler is in place, whatever handler the program put in front of it. From this call on, Xlib
// drops those errors before any handler sees them (the window's DestroyNotify follows, and the
// window is made anew from it); every other error goes to the handler in place as before, so a
// fault of the program's own (a freed pixmap or GC used again, a request on a window it destroyed
// itself) still ends it with GDK's message. A dropped error is not seen by a GDK error trap either:
// a trapped request on a lost window reads as done, whatever it returned. Call once, with GDK's
// display, on GDK's thread, after GTK is up.
void pass_over_errors_of_lost_windows(GdkDisplay* display);

// The resource ids a connection makes: those with `(id & ~mask) == base`.
struct ResourceRange {
  XID base = 0;
  XID mask = 0;
};

// What GDK believes of an X window id: no window of its own (or nothing may be asked of GDK),
// one alive, or one GDK destroyed itself.
enum class GdkBelief { NoWindow, Alive, Destroyed };

// What a connection knows of the ids that went with windows another program destroyed: those
// windows and the windows inside them, and the ids whose creation failed on them (a pixmap named
// from a lost window, a GC or a picture made on it), which never came to exist. Freed ids are
// used again, so the records are short rings, and an id made anew leaves the lost ones.
struct LostIds {
  static constexpr std::size_t kKept = 256;
  // An id a request made, and the window it was made in when it is a window.
  struct Made {
    unsigned long serial = 0;
    XID id = 0;
    XID parent = 0;
  };
  ResourceRange own;
  // The Render extension's BadPicture code; 0 without Render.
  int bad_picture = 0;
  std::array<XID, kKept> lost{};
  std::size_t next_lost = 0;
  // The ids the latest requests made, by the requests' serials.
  std::array<Made, kKept> made{};
  std::size_t next_made = 0;
  // The windows made inside others, for as long as they are not made anew.
  std::array<Made, kKept> windows{};
  std::size_t next_window = 0;
};

// The request of that serial made the id, a window inside parent when parent is not 0.
void note_made(LostIds& ids, unsigned long serial, XID id, XID parent);
// The window's DestroyNotify was read: unless GDK destroyed it, another program did, and the
// windows inside it went with it.
void note_destroyed(LostIds& ids, XID window, GdkBelief belief);
bool is_lost(const LostIds& ids, XID id);
// Whether the error is one a lost window left behind: a missing window, pixmap, drawable, GC or
// picture that is a lost id of the connection's own, or a window of its own that GDK believes
// alive, which only another program can have destroyed. Such an error's resource is lost from
// then on, and so is what its request made.
bool pass_over_error(LostIds& ids, const XErrorEvent& error, GdkBelief belief);

}  // namespace host
