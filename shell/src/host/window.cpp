#include "host/window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/bridge_script.h"
#include "host/view_picture.h"
#include "platform/session.h"

namespace host {
namespace {

// The longest a first shown window waits for its page before it appears anyway. A window shown
// before its page has run takes no clicks and its page misses the focus it got, and on a machine
// busy with other work a page can take half a minute to run (and WebKit may report its load
// finished before its scripts have run): only a page that will never speak waits this long.
constexpr guint kFirstShowWaitMs = 60000;
// How often a window that follows its footprint looks at what its page draws.
constexpr guint kFootprintLookMs = 100;
// A move or a footprint asked for is on its way this long at most: the window's place as X tells
// it is taken as settled after that.
constexpr auto kSettleTime = std::chrono::seconds(1);

void make_transparent(GtkWidget* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

const char* death_cause(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
    default:
      return "crashed";
  }
}

int32_t to_physical(int logical, int scale) {
  return static_cast<int32_t>(static_cast<int64_t>(logical) * scale);
}

bool same(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A rectangle of physical pixels in the window's units, keeping every pixel it touched.
GdkRectangle to_logical(const PhysicalBox& box, int scale) {
  const auto down = [scale](int64_t v) { return static_cast<int>(std::floor(static_cast<double>(v) / scale)); };
  const auto up = [scale](int64_t v) { return static_cast<int>(std::ceil(static_cast<double>(v) / scale)); };
  const int left = down(box.x), top = down(box.y);
  return {left, top, up(int64_t{box.x} + box.width) - left, up(int64_t{box.y} + box.height) - top};
}

// The X window keeps its picture where it is on the screen when it is moved and resized at once:
// a window whose footprint changes then shows its page in place until it has painted anew.
void keep_picture_in_place(GdkWindow* gdk) {
  XSetWindowAttributes attributes{};
  attributes.bit_gravity = StaticGravity;
  XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), CWBitGravity, &attributes);
}

// The window GDK keeps a toplevel's _NET_WM_USER_TIME on: the one its _NET_WM_USER_TIME_WINDOW
// names, else the toplevel itself.
::Window user_time_window(Display* display, ::Window toplevel) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_USER_TIME_WINDOW", False);
  ::Window named = toplevel;
  if (XGetWindowProperty(display, toplevel, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1)
    named = *reinterpret_cast<::Window*>(data);
  if (data) XFree(data);
  return named;
}

// Several window managers (icewm, fluxbox, awesome, herbstluftwm, xmonad) give a window they map
// the keyboard focus whenever its hints let them, whatever its _NET_WM_USER_TIME says, and xmonad
// gives it again at any later move of the window while it holds the window as its focused one.
// So a window that must not take the keyboard as it appears tells every window manager that it
// takes no focus from it at all: no input hint, and no WM_TAKE_FOCUS (offered it, awesome moves
// the focus to a window of its own first). Nor does it carry a user time: GDK gives a window made
// after the program has seen the user's input the time of that input, which mutter and metacity
// take as the user having moved on since, and they mark the window as demanding attention. Call
// on a realized window before its first map.
void refuse_focus_from_window_manager(GtkWindow* window) {
  gtk_window_set_accept_focus(window, FALSE);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  XDeleteProperty(display, user_time_window(display, xid), XInternAtom(display, "_NET_WM_USER_TIME", False));
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, xid, &protocols, &count)) return;
  Atom* kept_end = std::remove(protocols, protocols + count, XInternAtom(display, "WM_TAKE_FOCUS", False));
  XSetWMProtocols(display, xid, protocols, static_cast<int>(kept_end - protocols));
  XFree(protocols);
}

// A window whose focus no window manager gives takes it itself, at the press that asked for it.
void take_focus_at(GtkWindow* window, guint32 press_time) {
  if (gtk_window_has_toplevel_focus(window)) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_window_get_display(gdk);
  // The window may be unmapped by now: then X refuses the focus, and that refusal is expected.
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), RevertToParent, press_time);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

void set_default_window_icon(std::string_view png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // A loader must be closed even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* source = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!source) return;
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

Window::Window(const config::WindowDef& def, WebKitWebView* view)
    : label_(def.label), view_(view), focused_by_clicks_only_(def.focusable && !def.focus_at_start),
      fixed_size_(!def.resizable) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, def.title.c_str());
  gtk_window_set_role(window_, def.label.c_str());
  if (def.transparent) make_transparent(widget, view_);
  gtk_window_set_decorated(window_, def.decorations);
  // A small window without decorations kept off the taskbar is a tool window over the desktop.
  // Window managers read that from its type, not from the decorations it asks for: typed so,
  // tiling ones float it at its own size, and those that give every normal window a title bar
  // (awesome) leave it without one.
  if (!def.decorations && def.skip_taskbar) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_resizable(window_, def.resizable);
  gtk_window_set_keep_above(window_, def.always_on_top);
  gtk_window_set_keep_below(window_, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar);
  gtk_window_set_accept_focus(window_, def.focusable);
  // A window that takes no focus as it appears says so by refusing any the window manager would
  // give it (below), not by the user time of 0 that GTK would set for it: that only tells mutter,
  // metacity and KWin that they denied it a focus it wanted, and they mark it as demanding
  // attention.
  gtk_window_set_focus_on_map(window_, TRUE);
  gtk_window_set_deletable(window_, def.closable);
  if (def.all_workspaces) gtk_window_stick(window_);
  if (def.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  layout_width_ = def.inner_size.width;
  layout_height_ = def.inner_size.height;
  gtk_widget_set_size_request(GTK_WIDGET(view_), def.inner_size.width, def.inner_size.height);
  gtk_window_set_default_size(window_, def.inner_size.width, def.inner_size.height);
  following_footprint_ = def.transparent && platform::is_wayland_session();
  if (following_footprint_) {
    // A layout asks no size of the window: the window can be smaller than the view it holds.
    layout_ = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_app_paintable(layout_, TRUE);
    gtk_layout_put(GTK_LAYOUT(layout_), GTK_WIDGET(view_), 0, 0);
    gtk_container_add(GTK_CONTAINER(window_), layout_);
    gtk_widget_show(layout_);
    footprint_asked_ = footprint_shown_ = whole_layout();
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  gtk_widget_show(GTK_WIDGET(view_));

  gtk_widget_add_events(widget, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(widget, "property-notify-event", G_CALLBACK(on_property), this);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // Realize now so that queries and the input shape work before the first map.
  gtk_widget_realize(widget);
  if (!def.focus_at_start) refuse_focus_from_window_manager(window_);
  // A filter of every event, not one of the window's own: the window is destroyed from inside
  // the filter, and GDK frees a window's own filters with it while it is still walking their
  // list (a use after free that GLib's slice allocator hid until GLib 2.76).
  gdk_window_add_filter(nullptr, on_x_event, this);
  if (following_footprint_) {
    keep_picture_in_place(gdk_window());
    apply_window_size();
    footprint_source_ = g_timeout_add(kFootprintLookMs, on_footprint_look, this);
  }
  if (def.transparent) {
    drawn_shape_ = std::make_unique<DrawnShape>(window_, view_, label_);
    held_picture_ = std::make_unique<HeldPicture>(window_, view_);
  }
}

Window::~Window() {
  GtkWidget* widget = window_ ? GTK_WIDGET(window_) : nullptr;
  let_go();
  if (widget) gtk_widget_destroy(widget);
}

void Window::let_go() {
  if (!window_) return;
  gdk_window_remove_filter(nullptr, on_x_event, this);
  drawn_shape_.reset();
  held_picture_.reset();
  if (reload_source_) g_source_remove(std::exchange(reload_source_, 0));
  if (first_show_wait_source_) g_source_remove(std::exchange(first_show_wait_source_, 0));
  if (footprint_source_) g_source_remove(std::exchange(footprint_source_, 0));
  g_clear_pointer(&look_picture_, cairo_surface_destroy);
  drop_kept_state_script();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  view_ = nullptr;
}

// The view is still inside the window here: GTK destroys a window's children after its
// "destroy" handlers have run.
void Window::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  self->let_go();
  // Taken out first: the handler may delete this object, and the handler with it.
  if (auto handler = std::exchange(self->destroyed_handler_, nullptr)) handler();
}

// Another client destroyed the X window. Left to itself, GDK would drop its GdkWindow first
// and GTK then take the widgets down without it, stumbling over the frame clock that went
// with it (CRITICALs from every widget that was animating). Taken down here, before GDK hears
// of it, they go as when this program closes a window; the requests that still name the gone
// X window fail, and those failures are expected.
GdkFilterReturn Window::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify || event->xdestroywindow.window != self->xid()) return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
  gdk_x11_display_error_trap_push(display);
  gtk_widget_destroy(GTK_WIDGET(self->window_));
  gdk_x11_display_error_trap_pop_ignored(display);
  return GDK_FILTER_CONTINUE;
}

GdkWindow* Window::gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }

unsigned long Window::xid() const {
  GdkWindow* gdk = gdk_window();
  return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

Expected<PhysicalPosition> Window::outer_position() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return Expected<PhysicalPosition>::fail("the window is not realized");
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  if (following_footprint_) {
    frame.x -= footprint_shown_.x;
    frame.y -= footprint_shown_.y;
  }
  int scale = gdk_window_get_scale_factor(gdk);
  return Expected<PhysicalPosition>::ok({to_physical(frame.x, scale), to_physical(frame.y, scale)});
}

Expected<PhysicalSize> Window::outer_size() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return Expected<PhysicalSize>::fail("the window is not realized");
  if (following_footprint_) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gdk_window_get_scale_factor(gdk);
  return Expected<PhysicalSize>::ok({static_cast<uint32_t>(std::max(0, frame.width) * scale),
                                     static_cast<uint32_t>(std::max(0, frame.height) * scale)});
}

Expected<PhysicalSize> Window::inner_size() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return Expected<PhysicalSize>::fail("the window is not realized");
  int scale = gdk_window_get_scale_factor(gdk);
  if (following_footprint_)
    return Expected<PhysicalSize>::ok({static_cast<uint32_t>(std::max(0, layout_width_) * scale),
                                       static_cast<uint32_t>(std::max(0, layout_height_) * scale)});
  return Expected<PhysicalSize>::ok({static_cast<uint32_t>(gdk_window_get_width(gdk) * scale),
                                     static_cast<uint32_t>(gdk_window_get_height(gdk) * scale)});
}

Expected<double> Window::scale_factor() const {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return Expected<double>::fail("the window is not realized");
  return Expected<double>::ok(gdk_window_get_scale_factor(gdk));
}

Expected<PhysicalPosition> Window::cursor_position() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Expected<PhysicalPosition>::fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkWindow* gdk = gdk_window();
  int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
  return Expected<PhysicalPosition>::ok({to_physical(x, scale), to_physical(y, scale)});
}

bool Window::is_visible() const { return waiting_for_page_ || gtk_widget_get_visible(GTK_WIDGET(window_)); }

ErrorText Window::set_size(double logical_width, double logical_height) {
  if (!std::isfinite(logical_width) || !std::isfinite(logical_height) || logical_width < 1 ||
      logical_height < 1)
    return "invalid window size";
  int w = static_cast<int>(std::lround(logical_width));
  int h = static_cast<int>(std::lround(logical_height));
  gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  layout_width_ = w;
  layout_height_ = h;
  if (following_footprint_) {
    // What the page drew at the old size says nothing of the new one: the window covers its whole
    // layout until its next looks.
    footprint_plan_ = FootprintPlan{};
    ask_footprint(whole_layout());
    resized_since_asked_ = false;
    return std::nullopt;
  }
  if (fixed_size_) {
    // GTK sizes a non-resizable window to the web view's natural size, which follows the
    // page's contents and so never lets the window shrink; pin the size with hints instead.
    GdkGeometry pinned{};
    pinned.min_width = pinned.max_width = w;
    pinned.min_height = pinned.max_height = h;
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_geometry_hints(window_, nullptr, &pinned, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(window_, w, h);
  resized_since_asked_ = sway_ && asked_place_;
  return std::nullopt;
}

ErrorText Window::set_position(PhysicalPosition position) {
  GdkWindow* gdk = gdk_window();
  int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
  asked_place_ = std::pair{position.x / scale, position.y / scale};
  // sway takes a shown window's own move as a request to be centred again.
  if (sway_ && gtk_widget_get_mapped(GTK_WIDGET(window_)) && move_through_sway()) return std::nullopt;
  std::pair place = *asked_place_;
  if (following_footprint_) {
    // The X window lies at its footprint's offset in the layout.
    place.first += footprint_asked_.x;
    place.second += footprint_asked_.y;
    moved_at_ = std::chrono::steady_clock::now();
  }
  gtk_window_move(window_, place.first, place.second);
  return std::nullopt;
}

std::optional<PhysicalPosition> Window::asked_position() const {
  if (!asked_place_) return std::nullopt;
  GdkWindow* gdk = gdk_window();
  const int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
  return PhysicalPosition{to_physical(asked_place_->first, scale), to_physical(asked_place_->second, scale)};
}

bool Window::move_through_sway() {
  return sway_ && asked_place_ && xid() &&
         sway_->run_command(sway_move_command(xid(), asked_place_->first, asked_place_->second));
}

// GDK takes the shape in the window's own units, which a scale factor makes larger than pixels:
// each rectangle keeps every pixel it touched.
void Window::apply_input_shape() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  if (!input_boxes_) {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  cairo_region_t* region = cairo_region_create();
  for (const PhysicalBox& box : *input_boxes_) {
    const cairo_rectangle_int_t r = to_logical(box, scale);
    if (r.width > 0 && r.height > 0) cairo_region_union_rectangle(region, &r);
  }
  // Rectangles of the layout, where the X window covers only part of it.
  if (following_footprint_) cairo_region_translate(region, -footprint_shown_.x, -footprint_shown_.y);
  gdk_window_input_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
}

ErrorText Window::set_ignore_cursor_events(bool ignore) {
  input_boxes_ = ignore ? std::optional(std::vector<PhysicalBox>{}) : std::nullopt;
  if (!gdk_window()) return "the window is not realized";
  apply_input_shape();
  return std::nullopt;
}

ErrorText Window::set_input_region(std::vector<PhysicalBox> boxes) {
  input_boxes_ = std::move(boxes);
  if (!gdk_window()) return "the window is not realized";
  apply_input_shape();
  return std::nullopt;
}

void Window::move_through(SwayIpc* sway) {
  sway_ = sway;
  // sway places the window itself, and moves it only through its IPC.
  if (sway_) stop_following_footprint();
}

PhysicalBox Window::footprint() const {
  GdkWindow* gdk = gdk_window();
  const int scale = gdk ? gdk_window_get_scale_factor(gdk) : 1;
  const GdkRectangle f = following_footprint_ ? footprint_shown_ : whole_layout();
  return {to_physical(f.x, scale), to_physical(f.y, scale), to_physical(f.width, scale), to_physical(f.height, scale)};
}

void Window::stop_following_footprint() {
  if (!following_footprint_) return;
  ask_footprint(whole_layout());
  footprint_shown_ = footprint_asked_;
  following_footprint_ = false;
  if (footprint_source_) g_source_remove(std::exchange(footprint_source_, 0));
}

// The X window's size is the footprint's, pinned with hints: GTK sizes a window it may not resize
// to what its child asks, and a layout asks nothing. The window manager hears of the hints at once,
// before any request to move or resize that follows: it keeps a window to the size its hints allow.
void Window::apply_window_size() {
  gtk_window_set_resizable(window_, TRUE);
  GdkGeometry pinned{};
  pinned.min_width = pinned.max_width = footprint_asked_.width;
  pinned.min_height = pinned.max_height = footprint_asked_.height;
  const auto hints = static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
  gtk_window_set_geometry_hints(window_, nullptr, &pinned, hints);
  if (GdkWindow* gdk = gdk_window()) gdk_window_set_geometry_hints(gdk, &pinned, hints);
  gtk_window_resize(window_, footprint_asked_.width, footprint_asked_.height);
}

// The X window moves and resizes to cover that part of the layout, in one request (GTK would move
// a shown window at once and resize it later, and the window manager would keep the window, at
// its old size, on the screen in between); the view moves by as much the other way inside it, so
// that the page stays where it is on the screen. GTK gives the view its new place once the window
// has its new size, and X keeps the window's picture in place meanwhile.
void Window::ask_footprint(GdkRectangle footprint) {
  if (same(footprint, footprint_asked_)) return;
  footprint_asked_ = footprint;
  footprint_asked_at_ = std::chrono::steady_clock::now();
  gtk_layout_move(GTK_LAYOUT(layout_), GTK_WIDGET(view_), -footprint.x, -footprint.y);
  GdkWindow* gdk = gdk_window();
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int layout_x = frame.x - footprint_shown_.x, layout_y = frame.y - footprint_shown_.y;
    apply_window_size();
    gdk_window_move_resize(gdk, layout_x + footprint.x, layout_y + footprint.y, footprint.width, footprint.height);
    return;
  }
  // Not shown yet: the window goes where it is asked to, with its footprint's offset.
  if (gdk) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    gtk_window_move(window_, frame.x - footprint_shown_.x + footprint.x, frame.y - footprint_shown_.y + footprint.y);
  }
  footprint_shown_ = footprint;
  apply_window_size();
}

gboolean Window::on_footprint_look(gpointer self) {
  static_cast<Window*>(self)->look_at_footprint();
  return G_SOURCE_CONTINUE;
}

// Only while the window's place is settled (no move nor footprint on its way), and not while the
// whole window takes the pointer (a press or a drag: the footprint stays as it is meanwhile). And
// only once the page has spoken: a view painted aside before its page runs waits each time for its
// web process, and painted ten times a second it held up the page's start for good.
// Without a compositor the window is cut to what it draws instead, and covers its whole layout.
void Window::look_at_footprint() {
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_mapped(widget) || !page_running_) return;
  if (!gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    ask_footprint(whole_layout());
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!same(footprint_shown_, footprint_asked_)) {
    // A footprint the window manager did not give as asked: the window is as it is.
    if (now - footprint_asked_at_ < kSettleTime) return;
    footprint_shown_ = footprint_asked_;
    apply_input_shape();
  }
  if (now - moved_at_ < kSettleTime || !input_boxes_) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  const auto look_start = std::chrono::steady_clock::now();
  const std::optional<PhysicalBox> drawn = drawn_bounds();
  log_look(drawn, std::chrono::steady_clock::now() - look_start);
  const PhysicalBox box = footprint_plan_.next(
      now, drawn, bounds_of(*input_boxes_),
      {static_cast<uint32_t>(layout_width_ * scale), static_cast<uint32_t>(layout_height_ * scale)});
  ask_footprint(to_logical(box, scale));
}

// Test builds tell each look on stderr when asked, so that a benchmark can see how much of the
// layout the X window covers and whether anything was drawn beyond it.
void Window::log_look(const std::optional<PhysicalBox>& drawn, std::chrono::steady_clock::duration took) const {
#ifdef ZAZOZUZI_TEST_BUILD
  static const bool wanted = std::getenv("ZAZOZUZI_TEST_FOOTPRINT_LOG") != nullptr;
  if (!wanted) return;
  const PhysicalBox f = footprint();
  const PhysicalBox d = drawn.value_or(PhysicalBox{});
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  std::fprintf(stderr, "zazozuzi test: footprint %d %d %d %d drawn %d %d %d %d look %lld us\n", f.x, f.y, f.width,
               f.height, d.x, d.y, d.width, d.height, static_cast<long long>(us));
#else
  (void)drawn;
  (void)took;
#endif
}

std::optional<PhysicalBox> Window::drawn_bounds() {
  paint_view_aside(GTK_WIDGET(view_), look_picture_);
  return covered_bounds(look_picture_);
}

ErrorText Window::show() {
  if (!deferred_uri_.empty()) {
    load_deferred_page();
    waiting_for_page_ = true;
    first_show_wait_source_ = g_timeout_add(kFirstShowWaitMs, on_first_show_wait_over, this);
    return std::nullopt;
  }
  if (!waiting_for_page_) gtk_widget_show(GTK_WIDGET(window_));
  return std::nullopt;
}

void Window::map_now() {
  if (!waiting_for_page_) return;
  waiting_for_page_ = false;
  if (first_show_wait_source_) g_source_remove(std::exchange(first_show_wait_source_, 0));
  gtk_widget_show(GTK_WIDGET(window_));
  if (std::exchange(focus_when_mapped_, false)) gtk_window_present(window_);
}

gboolean Window::on_first_show_wait_over(gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  self->first_show_wait_source_ = 0;
  self->map_now();
  return G_SOURCE_REMOVE;
}

ErrorText Window::hide() {
  waiting_for_page_ = focus_when_mapped_ = false;
  if (first_show_wait_source_) g_source_remove(std::exchange(first_show_wait_source_, 0));
  gtk_widget_hide(GTK_WIDGET(window_));
  return std::nullopt;
}

ErrorText Window::unminimize() {
  gtk_window_deiconify(window_);
  return std::nullopt;
}

ErrorText Window::set_focus() {
  // Presenting maps the window: one still waiting for its page is focused when it appears.
  if (waiting_for_page_) {
    focus_when_mapped_ = true;
    return std::nullopt;
  }
  gtk_window_present(window_);
  return std::nullopt;
}

bool Window::press_still_held() const {
  GdkWindow* gdk = gdk_window();
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!last_press_ || !gdk || !pointer || last_press_->button < 1 || last_press_->button > 5) return false;
  GdkModifierType held{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &held);
  return (held & (GDK_BUTTON1_MASK << (last_press_->button - 1))) != 0;
}

ErrorText Window::start_dragging() {
  // A release the window never saw (the pointer was grabbed elsewhere) shows in the held buttons.
  if (!press_still_held()) {
    last_press_.reset();
    return "no mouse button is pressed on the window";
  }
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->root_x,
                             last_press_->root_y, last_press_->time);
  return std::nullopt;
}

void Window::add_event_handler(EventHandler handler) { handlers_.push_back(std::move(handler)); }

void Window::load_page(const std::string& uri) {
  page_uri_ = uri;
  start_load(uri);
}

// A kept state reaches the page synchronously, before any of its own scripts run, so the page can
// build itself from it before its first frame: a script the view runs at the document's start.
void Window::start_load(const std::string& uri) {
  drop_kept_state_script();
  if (!kept_page_state_.empty()) {
    kept_state_script_ = webkit_user_script_new(kept_state_script(kept_page_state_).c_str(),
                                                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), kept_state_script_);
  }
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Window::drop_kept_state_script() {
  if (!kept_state_script_) return;
  webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view_), kept_state_script_);
  g_clear_pointer(&kept_state_script_, webkit_user_script_unref);
}

// A committed load means a new document: the old one's subscriptions went with it, and the new
// one's scripts, which subscribe again, have not run yet. Events kept for a page loaded late are
// for its first document alone, and so is a kept state: the document's start scripts have run by
// the time its commit is reported.
void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->page_running_ = false;
  self->listened_events_.clear();
  if (!self->keeping_for_late_page_) self->kept_events_.clear();
  if (self->kept_state_script_) {
    self->drop_kept_state_script();
    self->kept_page_state_.clear();
  }
}

// WebKit can report a load finished before the page's module scripts have run; the page's first
// message is the sure sign that they have built it.
void Window::page_spoke() {
  keeping_for_late_page_ = false;
  page_running_ = true;
  map_now();
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  if (self->held_picture_) self->held_picture_->hold();
  self->page_running_ = false;
  self->listened_events_.clear();
  self->keeping_for_late_page_ = false;
  self->kept_events_.clear();
  self->map_now();
  if (self->reload_source_ || self->page_uri_.empty()) return;
  const auto delay = self->reload_backoff_.on_process_died(ReloadBackoff::Clock::now());
  std::fprintf(stderr, "zazozuzi: the web process of the %s window %s (death %d in a row); reloading its page in %.1f s\n",
               self->label_.c_str(), death_cause(reason), self->reload_backoff_.deaths_in_a_row(),
               static_cast<double>(delay.count()) / 1000.0);
  std::fflush(stderr);
  self->reload_source_ = g_timeout_add(static_cast<guint>(delay.count()), reload_page, self);
  self->deliver(WindowEvent::PageLost);
}

gboolean Window::reload_page(gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  self->reload_source_ = 0;
  // A fresh load, not a reload: the page may have died before its first load committed.
  self->start_load(self->page_uri_);
  return G_SOURCE_REMOVE;
}

void Window::defer_page(const std::string& uri) {
  deferred_uri_ = uri;
  keeping_for_late_page_ = true;
}

void Window::load_deferred_page() {
  if (deferred_uri_.empty()) return;
  load_page(std::exchange(deferred_uri_, std::string()));
}

void Window::keep_for_late_page(const std::string& event, const std::string& payload_json) {
  if (keeping_for_late_page_) kept_events_.insert_or_assign(event, payload_json);
}

std::optional<std::string> Window::take_kept(const std::string& event) {
  auto kept = kept_events_.extract(event);
  if (kept.empty()) return std::nullopt;
  return std::move(kept.mapped());
}

bool Window::deliver(WindowEvent event) {
  bool prevent = false;
  // Handlers may add handlers; iterate over a snapshot.
  auto snapshot = handlers_;
  for (auto& handler : snapshot) prevent = handler(event) || prevent;
  return prevent;
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  int x = event->x, y = event->y, width = event->width, height = event->height;
  if (self->following_footprint_) {
    GdkRectangle& shown = self->footprint_shown_;
    const GdkRectangle& asked = self->footprint_asked_;
    // The X window has taken the footprint asked for: its new size, or only its new place while
    // the layout stays where it was.
    const bool new_size = asked.width != shown.width || asked.height != shown.height;
    if (!same(shown, asked) && width == asked.width && height == asked.height &&
        (new_size || (x - asked.x == self->last_x_ && y - asked.y == self->last_y_))) {
      shown = asked;
      self->apply_input_shape();
    }
    x -= shown.x;
    y -= shown.y;
    width = self->layout_width_;
    height = self->layout_height_;
  }
  bool moved = x != self->last_x_ || y != self->last_y_;
  bool resized = width != self->last_w_ || height != self->last_h_;
  self->last_x_ = x;
  self->last_y_ = y;
  self->last_w_ = width;
  self->last_h_ = height;
  // sway centres a floating window that takes a new size: it goes back where it was asked to be.
  if (resized && std::exchange(self->resized_since_asked_, false) && self->asked_place_ &&
      *self->asked_place_ != std::pair{event->x, event->y})
    self->move_through_sway();
  if (resized) self->deliver(WindowEvent::Resized);
  if (moved) self->deliver(WindowEvent::Moved);
  return FALSE;
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<Window*>(self)->deliver(WindowEvent::CloseRequested) ? TRUE : FALSE;
}

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->deliver(WindowEvent::Focused);
  return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->deliver(WindowEvent::Unfocused);
  return FALSE;
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  self->last_press_ = LastPress{event->button, event->time, static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
  if (self->focused_by_clicks_only_) take_focus_at(self->window_, event->time);
  return FALSE;
}

gboolean Window::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  if (self->last_press_ && self->last_press_->button == event->button) self->last_press_.reset();
  return FALSE;
}

void Window::on_scale_factor(GObject*, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  // The plan's looks were in pixels of the old scale.
  self->footprint_plan_ = FootprintPlan{};
  self->deliver(WindowEvent::ScaleFactorChanged);
}

void Window::on_realize(GtkWidget*, gpointer self) { static_cast<Window*>(self)->apply_input_shape(); }

// sway centres a window it maps, wherever the window asked to be before.
gboolean Window::on_map(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  self->move_through_sway();
  self->deliver(WindowEvent::Mapped);
  return FALSE;
}

gboolean Window::on_property(GtkWidget*, GdkEventProperty* event, gpointer self) {
  if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
    static_cast<Window*>(self)->deliver(WindowEvent::FrameChanged);
  return FALSE;
}

}  // namespace host
