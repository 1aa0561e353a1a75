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

DrawnShape::DrawnShape(GtkWindow* window, WebKitWebView* view, std::string label)
    : window_(window), view_(view), label_(std::move(label)), screen_(gtk_widget_get_screen(GTK_WIDGET(window))) {
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  follow_compositor();
}

DrawnShape::~DrawnShape() {
  g_signal_handlers_disconnect_by_data(screen_, this);
  stop_shaping();
}

void DrawnShape::on_composited_changed(GdkScreen*, gpointer self) { static_cast<DrawnShape*>(self)->follow_compositor(); }

void DrawnShape::follow_compositor() {
  if (gdk_screen_is_composited(screen_))
    stop_shaping();
  else
    start_shaping();
}

void DrawnShape::start_shaping() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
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
  // Until the first picture of the page says where it draws, show nothing rather than a black box.
  cut_runs_.clear();
  apply_cut();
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
//
// The cut changes before the picture is laid in: X draws a window's pixels only inside its
// cut, so a pixel joining the cut can take the new picture only once it is in. Until the
// paint reaches the window such a pixel shows the window's background; the paint follows
// in the same frame.
gboolean DrawnShape::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<DrawnShape*>(self_ptr);
  self->paint_whole(view);
  keep_drawn_pixels(self->whole_, self->runs_);
  if (!same_runs(self->runs_, self->cut_runs_)) {
    std::swap(self->runs_, self->cut_runs_);
    self->apply_cut();
  }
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

// A window manager that puts the window into a frame of its own cuts the frame like the
// window, a moment after it; until then the frame hides the pixels joining the cut, X keeps
// nothing drawn there, and once the frame follows they show the window's background (black)
// until the next paint. Drawn into a picture of its own (automatic redirection), the window
// keeps them.
void DrawnShape::keep_own_picture(bool keep) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  int event_base = 0, error_base = 0;
  if (!XCompositeQueryExtension(display, &event_base, &error_base)) return;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(gdk_display);
  if (keep)
    XCompositeRedirectWindow(display, GDK_WINDOW_XID(gdk), CompositeRedirectAutomatic);
  else
    XCompositeUnredirectWindow(display, GDK_WINDOW_XID(gdk), CompositeRedirectAutomatic);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// The shape is set on the X window itself, out of GDK's hands: GDK would confine its
// painting to the cut it knew of when the paint began and so miss the pixels joining it.
void DrawnShape::apply_cut() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return;
  std::vector<XRectangle> rects;
  rects.reserve(cut_runs_.size());
  for (const auto& r : cut_runs_)
    rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                     static_cast<unsigned short>(r.height)});
  // Runs one row high, top to bottom and each row left to right, are bands as X takes them.
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, rects.data(),
                          static_cast<int>(rects.size()), ShapeSet, YXBanded);
}

// A window being destroyed may have lost its GdkWindow already, and its cut with it.
void DrawnShape::drop_cut() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return;
  XShapeCombineMask(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, None, ShapeSet);
}

}  // namespace host
