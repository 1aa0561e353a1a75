#include "host/drawn_shape.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace host {
namespace {

// An ARGB32 pixel holds its alpha in its top byte: the pixels at or above these values are at
// least half covered, and wholly covered.
constexpr uint32_t kHalfCovered = 0x80000000u;
constexpr uint32_t kOpaque = 0xff000000u;

uint32_t opaque_in_own_colour(uint32_t pixel) {
  const uint32_t alpha = pixel >> 24;
  uint32_t opaque = kOpaque;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t channel = (pixel >> shift) & 0xff;
    opaque |= std::min<uint32_t>((channel * 255 + alpha / 2) / alpha, 255) << shift;
  }
  return opaque;
}

int run_end(const cairo_rectangle_int_t& r) { return r.x + r.width; }

// Whether run b lies wholly before run a, in the order of keep_drawn_pixels.
bool before(const cairo_rectangle_int_t& b, const cairo_rectangle_int_t& a) {
  return b.y < a.y || (b.y == a.y && run_end(b) <= a.x);
}

// Walks the runs of b in a's row that overlap each run of a, in order: b's runs that end
// before a run of a cannot overlap the later, disjoint runs of its row.
template <typename Piece>
void overlaps(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b, Piece piece) {
  size_t j = 0;
  for (const auto& run : a) {
    while (j < b.size() && before(b[j], run)) ++j;
    piece(run, j);
  }
}

std::vector<XRectangle> x_rectangles(const std::vector<cairo_rectangle_int_t>& runs) {
  std::vector<XRectangle> rects;
  rects.reserve(runs.size());
  for (const auto& r : runs)
    rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                     static_cast<unsigned short>(r.height)});
  return rects;
}

// Every pixel of a window of that size, as runs one row high.
std::vector<cairo_rectangle_int_t> whole_rows(int width, int height) {
  std::vector<cairo_rectangle_int_t> rows;
  for (int y = 0; y < height; ++y) rows.push_back({0, y, width, 1});
  return rows;
}

bool same_runs(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const cairo_rectangle_int_t& p, const cairo_rectangle_int_t& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
  });
}

}  // namespace

void keep_drawn_pixels(cairo_surface_t* picture, std::vector<cairo_rectangle_int_t>& runs) {
  runs.clear();
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width;) {
      while (x < width && row[x] < kHalfCovered) ++x;
      const int left = x;
      for (; x < width && row[x] >= kHalfCovered; ++x)
        if (row[x] < kOpaque) row[x] = opaque_in_own_colour(row[x]);
      if (x > left) runs.push_back({left, y, x - left, 1});
    }
  }
  cairo_surface_mark_dirty(picture);
}

void subtract_runs(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b,
                   std::vector<cairo_rectangle_int_t>& out) {
  out.clear();
  overlaps(a, b, [&](const cairo_rectangle_int_t& run, size_t j) {
    int from = run.x;
    for (; j < b.size() && b[j].y == run.y && b[j].x < run_end(run); ++j) {
      if (b[j].x > from) out.push_back({from, run.y, b[j].x - from, 1});
      from = std::max(from, run_end(b[j]));
    }
    if (from < run_end(run)) out.push_back({from, run.y, run_end(run) - from, 1});
  });
}

void intersect_runs(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b,
                    std::vector<cairo_rectangle_int_t>& out) {
  out.clear();
  overlaps(a, b, [&](const cairo_rectangle_int_t& run, size_t j) {
    for (; j < b.size() && b[j].y == run.y && b[j].x < run_end(run); ++j) {
      const int from = std::max(run.x, b[j].x);
      out.push_back({from, run.y, std::min(run_end(run), run_end(b[j])) - from, 1});
    }
  });
}

DrawnShape::DrawnShape(GtkWindow* window, WebKitWebView* view, std::string label)
    : window_(window), view_(view), label_(std::move(label)), screen_(gtk_widget_get_screen(GTK_WIDGET(window))) {
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  if (GdkWindow* gdk = gdk_window()) gdk_window_add_filter(gdk, on_x_event, this);
  follow_compositor();
}

DrawnShape::~DrawnShape() {
  g_signal_handlers_disconnect_by_data(screen_, this);
  if (GdkWindow* gdk = gdk_window()) gdk_window_remove_filter(gdk, on_x_event, this);
  stop_shaping();
}

GdkWindow* DrawnShape::gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }

void DrawnShape::on_composited_changed(GdkScreen*, gpointer self) { static_cast<DrawnShape*>(self)->follow_compositor(); }

// The window manager puts the window into a frame of its own, and may take it out again or
// move it within the frame; the frame's cut follows.
GdkFilterReturn DrawnShape::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<DrawnShape*>(self_ptr);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == ReparentNotify) {
    const bool on_root = event->xreparent.parent == RootWindowOfScreen(gdk_x11_screen_get_xscreen(self->screen_));
    self->frame_ = on_root ? 0 : event->xreparent.parent;
    self->frame_x_ = event->xreparent.x;
    self->frame_y_ = event->xreparent.y;
  } else if (event->type == ConfigureNotify && !event->xconfigure.send_event) {
    // A window manager's own notices of a move give the place on the screen, not in the frame.
    const XConfigureEvent& c = event->xconfigure;
    if (c.x == self->frame_x_ && c.y == self->frame_y_ && c.width == self->width_ && c.height == self->height_) return GDK_FILTER_CONTINUE;
    self->frame_x_ = c.x;
    self->frame_y_ = c.y;
    self->width_ = c.width;
    self->height_ = c.height;
  } else {
    return GDK_FILTER_CONTINUE;
  }
  if (self->shaping_) self->fit_frame();
  return GDK_FILTER_CONTINUE;
}

void DrawnShape::follow_compositor() {
  if (gdk_screen_is_composited(screen_))
    stop_shaping();
  else
    start_shaping();
}

void DrawnShape::start_shaping() {
  GdkWindow* gdk = gdk_window();
  if (shaping_ || !gdk || !gdk_display_supports_shapes(gdk_window_get_display(gdk))) return;
  shaping_ = true;
  if (!told_) {
    told_ = true;
    std::fprintf(stderr,
                 "zazozuzi: no compositing manager runs on this display, so the %s window cannot be see-through; "
                 "it is cut to the shape of what it draws until one starts\n",
                 label_.c_str());
    std::fflush(stderr);
  }
  draw_handler_ = g_signal_connect(view_, "draw", G_CALLBACK(on_view_draw), this);
  keep_own_picture(true);
  // Pixels joining the cut keep the picture laid into them rather than being cleared to a
  // background colour first.
  XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), None);
  // Until the first picture of the page says where it draws, show nothing rather than a black box.
  cut_runs_.clear();
  set_cut(cut_runs_);
  find_frame();
  fit_frame();
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void DrawnShape::stop_shaping() {
  if (!shaping_) return;
  shaping_ = false;
  g_clear_signal_handler(&draw_handler_, view_);
  g_clear_pointer(&whole_, cairo_surface_destroy);
  drop_cut();
  keep_own_picture(false);
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// A page that WebKit renders in software reaches the view as an upside-down picture, and
// the view fills the rectangle of its clip mirrored about its middle with it, so a clip
// smaller than the view would come out misplaced. The view paints into a picture of its
// whole size, whose clip is its own; the cut is taken from that picture and the picture,
// its kept pixels made opaque, is laid into the window.
gboolean DrawnShape::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<DrawnShape*>(self_ptr);
  self->paint_whole(view);
  keep_drawn_pixels(self->whole_, self->runs_);
  if (!same_runs(self->runs_, self->cut_runs_)) self->follow_picture();
  cairo_save(cr);
  cairo_set_source_surface(cr, self->whole_, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

void DrawnShape::paint_whole(GtkWidget* view) {
  const int scale = gtk_widget_get_scale_factor(view);
  const int width = gtk_widget_get_allocated_width(view) * scale;
  const int height = gtk_widget_get_allocated_height(view) * scale;
  if (!whole_ || cairo_image_surface_get_width(whole_) != width || cairo_image_surface_get_height(whole_) != height) {
    g_clear_pointer(&whole_, cairo_surface_destroy);
    whole_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  cairo_surface_set_device_scale(whole_, scale, scale);
  cairo_t* whole_cr = cairo_create(whole_);
  cairo_set_operator(whole_cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(whole_cr);
  cairo_set_operator(whole_cr, CAIRO_OPERATOR_OVER);
  GTK_WIDGET_GET_CLASS(view)->draw(view, whole_cr);
  cairo_destroy(whole_cr);
}

// The screen may be read, and the window manager may copy the window's cut to its frame,
// between any two requests. A pixel of the frame that the window does not cover shows the
// frame's own background (black in the frame a window manager makes for a see-through
// window), and a pixel of the window shows what the window's picture holds there. So:
// - pixels leave the frame before they leave the window, the two in one step that no other
//   client's request comes between (a copy of the old cut to the frame in between would
//   bring them back);
// - pixels joining the cut get the new picture before they join the window (drawing into
//   the window reaches only the pixels inside its cut), and join the frame after it;
// - the picture then laid into the window by GTK changes nothing the screen shows.
void DrawnShape::follow_picture() {
  subtract_runs(cut_runs_, runs_, leaving_);
  subtract_runs(runs_, cut_runs_, joining_);
  if (!leaving_.empty()) {
    intersect_runs(cut_runs_, runs_, staying_);
    GdkDisplay* display = gdk_screen_get_display(screen_);
    const bool framed = frame_ != 0;
    if (framed) gdk_x11_display_grab(display);
    change_frame(leaving_, ShapeSubtract);
    set_cut(staying_);
    if (framed) gdk_x11_display_ungrab(display);
  }
  if (!joining_.empty()) {
    lay_in(joining_);
    set_cut(runs_);
    change_frame(joining_, ShapeUnion);
  }
  std::swap(runs_, cut_runs_);
}

// Draws the picture around the given runs into the window's own picture, where its cut does
// not reach.
void DrawnShape::lay_in(const std::vector<cairo_rectangle_int_t>& runs) {
  GdkWindow* gdk = gdk_window();
  if (!own_picture_ || !gdk || runs.empty()) return;
  int left = runs.front().x, right = run_end(runs.front());
  for (const auto& r : runs) {
    left = std::min(left, r.x);
    right = std::max(right, run_end(r));
  }
  const int top = runs.front().y, bottom = runs.back().y + 1;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  Visual* visual = GDK_VISUAL_XVISUAL(gdk_window_get_visual(gdk));
  XImage image{};
  image.width = cairo_image_surface_get_width(whole_);
  image.height = cairo_image_surface_get_height(whole_);
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(cairo_image_surface_get_data(whole_));
  image.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = image.byte_order;
  image.bitmap_pad = 32;
  image.depth = 32;
  image.bits_per_pixel = 32;
  image.bytes_per_line = cairo_image_surface_get_stride(whole_);
  image.red_mask = visual->red_mask;
  image.green_mask = visual->green_mask;
  image.blue_mask = visual->blue_mask;
  if (!XInitImage(&image)) return;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(gdk_display);
  const Pixmap picture = XCompositeNameWindowPixmap(display, GDK_WINDOW_XID(gdk));
  GC gc = XCreateGC(display, picture, 0, nullptr);
  XPutImage(display, picture, gc, &image, left, top, left, top, right - left, bottom - top);
  XFreeGC(display, gc);
  XFreePixmap(display, picture);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// Drawn into a picture of its own (automatic redirection), the window keeps what is drawn
// into it, and that picture can be drawn into outside the window's cut: pixels can get the
// new picture before they join the cut and show.
void DrawnShape::keep_own_picture(bool keep) {
  own_picture_ = false;
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(display, &event_base, &error_base)) return;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(gdk_display);
  if (keep)
    XCompositeRedirectWindow(display, GDK_WINDOW_XID(gdk), CompositeRedirectAutomatic);
  else
    XCompositeUnredirectWindow(display, GDK_WINDOW_XID(gdk), CompositeRedirectAutomatic);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  // Naming the picture a window keeps came with version 0.2.
  own_picture_ = keep && XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
}

// The shape is set on the X window itself, out of GDK's hands: GDK would confine its
// painting to the cut it knew of when the paint began and so miss the pixels joining it.
void DrawnShape::set_cut(const std::vector<cairo_rectangle_int_t>& runs) {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  std::vector<XRectangle> rects = x_rectangles(runs);
  // Runs one row high, top to bottom and each row left to right, are bands as X takes them.
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rects.data(),
                          static_cast<int>(rects.size()), ShapeSet, YXBanded);
}

// A window being destroyed may have lost its GdkWindow already, and its cut with it.
void DrawnShape::drop_cut() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  XShapeCombineMask(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
  // The frame holds the whole window again, as it did before the cut.
  change_frame(whole_rows(width_, height_), ShapeUnion);
}

// The frame belongs to the window manager and may be gone by the time a request reaches it.
void DrawnShape::change_frame(const std::vector<cairo_rectangle_int_t>& runs, int op) {
  GdkWindow* gdk = gdk_window();
  if (frame_ == 0 || !gdk || runs.empty()) return;
  std::vector<XRectangle> rects = x_rectangles(runs);
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(gdk_display);
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), frame_, ShapeBounding, frame_x_, frame_y_, rects.data(),
                          static_cast<int>(rects.size()), op, YXBanded);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void DrawnShape::find_frame() {
  GdkWindow* gdk = gdk_window();
  if (!gdk) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  ::Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0, width = 0, height = 0, border = 0, depth = 0;
  int x = 0, y = 0;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(gdk_display);
  const bool found = XQueryTree(display, GDK_WINDOW_XID(gdk), &root, &parent, &children, &count) &&
                     XGetGeometry(display, GDK_WINDOW_XID(gdk), &root, &x, &y, &width, &height, &border, &depth);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  if (children) XFree(children);
  if (!found) return;
  frame_ = parent == root ? 0 : parent;
  frame_x_ = x;
  frame_y_ = y;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
}

// Cuts the frame, where the window lies in it, to the window's cut, whatever it held there
// before: the pixels outside the cut are taken away before the cut's are added, so that no
// step shows the frame's background.
void DrawnShape::fit_frame() {
  if (frame_ == 0) return;
  std::vector<cairo_rectangle_int_t> rest;
  subtract_runs(whole_rows(width_, height_), cut_runs_, rest);
  change_frame(rest, ShapeSubtract);
  change_frame(cut_runs_, ShapeUnion);
}

}  // namespace host
