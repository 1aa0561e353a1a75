#include "host/lost_window_errors.h"

#include <algorithm>
#include <thread>

#include <gdk/gdkx.h>
// Last: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace host {
namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using AllocateId = XID (*)(Display*);

// Xlib's hooks take no data of their own: what they need is kept here, for the one display GDK
// opened. They run inside Xlib with the display locked, which guards the ids, and make no Xlib
// call.
struct Hooks {
  GdkDisplay* gdk = nullptr;
  std::thread::id gdk_thread;
  AllocateId allocate = nullptr;
  WireToEvent destroy_notify = nullptr;
  // The converters in place before, by error code.
  std::array<WireToError, 256> errors{};
  LostIds ids;
};

Hooks& hooks() {
  static Hooks state;
  return state;
}

bool own(const LostIds& ids, XID id) { return ids.own.mask != 0 && (id & ~ids.own.mask) == ids.own.base; }

void keep(std::array<LostIds::Made, LostIds::kKept>& ring, std::size_t& next, LostIds::Made made) {
  ring[next] = made;
  next = (next + 1) % LostIds::kKept;
}

// The id, and every window made inside it.
void lose(LostIds& ids, XID id) {
  if (id == 0 || is_lost(ids, id)) return;
  ids.lost[ids.next_lost] = id;
  ids.next_lost = (ids.next_lost + 1) % LostIds::kKept;
  for (const LostIds::Made& window : ids.windows)
    if (window.parent == id) lose(ids, window.id);
}

// The errors that name a missing resource of the kinds a window takes with it (no picture error
// without Render).
std::array<int, 5> missing_resource_codes(const LostIds& ids) {
  return {BadWindow, BadPixmap, BadDrawable, BadGC, ids.bad_picture};
}

bool names_missing_resource(const LostIds& ids, int code) {
  const auto codes = missing_resource_codes(ids);
  return code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end();
}

// GDK's window table belongs to GDK's thread; on any other, nothing is asked of it.
GdkBelief gdk_belief(const Hooks& state, XID id) {
  if (std::this_thread::get_id() != state.gdk_thread) return GdkBelief::NoWindow;
  GdkWindow* window = gdk_x11_window_lookup_for_display(state.gdk, id);
  if (!window) return GdkBelief::NoWindow;
  return gdk_window_is_destroyed(window) ? GdkBelief::Destroyed : GdkBelief::Alive;
}

// Xlib allocates a request's new id once the request is under way, so the serial is the
// request's own; a window's request names its parent before the id is allocated.
XID allocate_id(Display* display) {
  Hooks& state = hooks();
  const XID id = state.allocate(display);
  const auto* request = reinterpret_cast<const xReq*>(display->last_req);
  const XID parent = request && request->reqType == X_CreateWindow
                         ? reinterpret_cast<const xCreateWindowReq*>(request)->parent
                         : 0;
  note_made(state.ids, static_cast<unsigned long>(X_DPY_GET_REQUEST(display)), id, parent);
  return id;
}

Bool convert_destroy_notify(Display* display, XEvent* event, xEvent* wire) {
  Hooks& state = hooks();
  const Bool queued = state.destroy_notify(display, event, wire);
  const XID window = event->xdestroywindow.window;
  note_destroyed(state.ids, window, gdk_belief(state, window));
  return queued;
}

Bool convert_error(Display* display, XErrorEvent* error, xError* wire) {
  Hooks& state = hooks();
  if (!state.errors[error->error_code](display, error, wire)) return False;
  return pass_over_error(state.ids, *error, gdk_belief(state, error->resourceid)) ? False : True;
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

void note_made(LostIds& ids, unsigned long serial, XID id, XID parent) {
  std::replace(ids.lost.begin(), ids.lost.end(), id, XID{0});
  for (LostIds::Made& window : ids.windows)
    if (window.id == id) window = {};
  keep(ids.made, ids.next_made, {serial, id, parent});
  if (parent != 0) keep(ids.windows, ids.next_window, {serial, id, parent});
}

void note_destroyed(LostIds& ids, XID window, GdkBelief belief) {
  if (own(ids, window) && belief != GdkBelief::Destroyed) lose(ids, window);
}

bool is_lost(const LostIds& ids, XID id) {
  return id != 0 && std::find(ids.lost.begin(), ids.lost.end(), id) != ids.lost.end();
}

bool pass_over_error(LostIds& ids, const XErrorEvent& error, GdkBelief belief) {
  const XID resource = error.resourceid;
  if (!names_missing_resource(ids, error.error_code) || !own(ids, resource)) return false;
  const bool window_gdk_believes_alive =
      belief == GdkBelief::Alive && (error.error_code == BadWindow || error.error_code == BadDrawable);
  if (!is_lost(ids, resource) && !window_gdk_believes_alive) return false;
  lose(ids, resource);
  for (const LostIds::Made& made : ids.made)
    if (made.id != 0 && made.serial == error.serial) lose(ids, made.id);
  return true;
}

void pass_over_errors_of_lost_windows(GdkDisplay* gdk) {
  Hooks& state = hooks();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  state.gdk = gdk;
  state.gdk_thread = std::this_thread::get_id();
  state.ids.own = {display->resource_base, display->resource_mask};
  state.ids.bad_picture = render_bad_picture(display);
  XLockDisplay(display);
  state.allocate = display->resource_alloc;
  display->resource_alloc = allocate_id;
  XUnlockDisplay(display);
  state.destroy_notify = XESetWireToEvent(display, DestroyNotify, convert_destroy_notify);
  for (int code : missing_resource_codes(state.ids))
    if (code != 0) state.errors[code] = XESetWireToError(display, code, convert_error);
}

}  // namespace host
