#include "host/drawn_shape.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace host {
namespace {

// How often the cut catches up with the page: a limb may stray outside the last cut for
// this long before it shows. Each picture costs the page's process a paint of the whole
// page, so the pause grows while the drawing keeps (nearly) still, as a resting pet that
// only breathes does, and is short again as soon as it moves.
constexpr guint kFastRefreshMs = 100;
constexpr guint kSlowRefreshMs = 400;
// Fewer pixels than this in or out of the cut count as keeping still.
constexpr int kStillPixels = 400;
// A view that gives no picture for this many tries in a row (two seconds or more) is shown
// whole, black box and all, rather than not at all.
constexpr int kMissedPicturesBeforeWhole = 20;

// The pixels in one of the regions but not in the other.
int pixels_between(const cairo_region_t* a, const cairo_region_t* b) {
  cairo_region_t* between = cairo_region_copy(a);
  cairo_region_xor(between, b);
  int pixels = 0;
  for (int i = 0; i < cairo_region_num_rectangles(between); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(between, i, &r);
    pixels += r.width * r.height;
  }
  cairo_region_destroy(between);
  return pixels;
}

}  // namespace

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
  if (shaping_) return;
  shaping_ = true;
  missed_ = 0;
  refresh_ms_ = kFastRefreshMs;
  if (!told_) {
    told_ = true;
    std::fprintf(stderr,
                 "zazozuzi: no compositing manager runs on this display, so the %s window cannot be see-through; "
                 "it is cut to the shape of what it draws until one starts\n",
                 label_.c_str());
    std::fflush(stderr);
  }
  draw_handler_ = g_signal_connect(view_, "draw", G_CALLBACK(on_view_draw), this);
  // Until the first picture of the page says where it draws, show nothing rather than a black box.
  cairo_region_t* nothing = cairo_region_create();
  apply(nothing);
  cairo_region_destroy(nothing);
  take_picture();
}

void DrawnShape::stop_shaping() {
  if (!shaping_) return;
  shaping_ = false;
  if (refresh_source_) g_source_remove(std::exchange(refresh_source_, 0));
  if (draw_handler_) g_signal_handler_disconnect(view_, std::exchange(draw_handler_, 0));
  g_clear_pointer(&whole_, cairo_surface_destroy);
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_clear_object(&pending_);
  }
  apply(nullptr);
}

// A page that WebKit renders in software reaches the view as an upside-down picture, and
// the view fills the rectangle of its clip mirrored about its middle with it. In a window
// cut to a shape that mirror misses whatever of the cut lies further from the middle than
// its other edge does (the spider's keyboard, below its body, would stay black). So while
// the window is cut, the view paints into a picture of its whole size, whose clip is its
// own, and that picture is laid into the cut.
gboolean DrawnShape::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<DrawnShape*>(self_ptr);
  const int scale = gtk_widget_get_scale_factor(view);
  const int width = gtk_widget_get_allocated_width(view) * scale;
  const int height = gtk_widget_get_allocated_height(view) * scale;
  if (!self->whole_ || cairo_image_surface_get_width(self->whole_) != width ||
      cairo_image_surface_get_height(self->whole_) != height) {
    g_clear_pointer(&self->whole_, cairo_surface_destroy);
    self->whole_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  cairo_surface_set_device_scale(self->whole_, scale, scale);
  cairo_t* whole_cr = cairo_create(self->whole_);
  cairo_set_operator(whole_cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(whole_cr);
  cairo_set_operator(whole_cr, CAIRO_OPERATOR_OVER);
  GTK_WIDGET_GET_CLASS(view)->draw(view, whole_cr);
  cairo_destroy(whole_cr);
  cairo_set_source_surface(cr, self->whole_, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

gboolean DrawnShape::on_refresh(gpointer self_ptr) {
  auto* self = static_cast<DrawnShape*>(self_ptr);
  self->refresh_source_ = 0;
  self->take_picture();
  return G_SOURCE_REMOVE;
}

void DrawnShape::take_picture() {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    refresh_source_ = g_timeout_add(refresh_ms_, on_refresh, this);
    return;
  }
  // The web view's own painting may wait for the page's first frame; the snapshot never
  // holds up this thread.
  pending_ = g_cancellable_new();
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               pending_, on_picture, this);
}

void DrawnShape::on_picture(GObject* view, GAsyncResult* result, gpointer self_ptr) {
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A cancelled picture belongs to a cut that was dropped, perhaps together with this object.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  g_clear_error(&error);
  auto* self = static_cast<DrawnShape*>(self_ptr);
  g_clear_object(&self->pending_);
  // A page between loads gives no picture for a moment; the last cut stays meanwhile.
  if (picture) {
    self->missed_ = 0;
    cairo_region_t* drawn = gdk_cairo_region_create_from_surface(picture);
    const bool still = self->applied_ && pixels_between(self->applied_, drawn) < kStillPixels;
    self->refresh_ms_ = still ? std::min(self->refresh_ms_ * 2, kSlowRefreshMs) : kFastRefreshMs;
    self->apply(drawn);
    cairo_region_destroy(drawn);
    cairo_surface_destroy(picture);
  } else if (++self->missed_ == kMissedPicturesBeforeWhole) {
    self->apply(nullptr);
  }
  self->refresh_source_ = g_timeout_add(self->refresh_ms_, on_refresh, self);
}

void DrawnShape::apply(cairo_region_t* region) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk || (applied_ && region && cairo_region_equal(applied_, region))) return;
  gdk_window_shape_combine_region(gdk, region, 0, 0);
  g_clear_pointer(&applied_, cairo_region_destroy);
  if (region) applied_ = cairo_region_copy(region);
}

}  // namespace host
