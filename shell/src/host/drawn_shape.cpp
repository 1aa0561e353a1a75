#include "host/drawn_shape.h"

#include <X11/extensions/Xcomposite.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "host/view_picture.h"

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

}  // namespace

void keep_drawn_pixels(cairo_surface_t* picture, Runs& runs) {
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

// The window is going, and its frames with it: the cuts stay until then, as a frame given back
// whole would show its background for the moment the window manager takes to remove it.
DrawnShape::~DrawnShape() {
  g_signal_handlers_disconnect_by_data(screen_, this);
  g_clear_signal_handler(&draw_handler_, view_);
  g_clear_pointer(&whole_, cairo_surface_destroy);
}

GdkWindow* DrawnShape::gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }

void DrawnShape::on_composited_changed(GdkScreen*, gpointer self) { static_cast<DrawnShape*>(self)->follow_compositor(); }

void DrawnShape::follow_compositor() {
  if (gdk_screen_is_composited(screen_))
    stop_shaping();
  else
    start_shaping();
}

void DrawnShape::start_shaping() {
  GdkWindow* gdk = gdk_window();
  if (cut_ || !gdk || !gdk_display_supports_shapes(gdk_window_get_display(gdk))) return;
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
  cut_ = std::make_unique<WindowCut>(gdk_window_get_display(gdk), GDK_WINDOW_XID(gdk));
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

void DrawnShape::stop_shaping() {
  if (!cut_) return;
  g_clear_signal_handler(&draw_handler_, view_);
  g_clear_pointer(&whole_, cairo_surface_destroy);
  cut_->give_back_whole();
  cut_.reset();
  keep_own_picture(false);
  gtk_widget_queue_draw(GTK_WIDGET(view_));
}

// A page that WebKit renders in software reaches the view as an upside-down picture, and
// the view fills the rectangle of its clip mirrored about its middle with it, so a clip
// smaller than the view would come out misplaced. The view paints into a picture of its
// whole size, whose clip is its own; the cut is taken from that picture and the picture,
// its kept pixels made opaque, is laid into the window. The pixels joining the cut get the
// picture before they join it; GTK's paint then changes nothing the screen shows.
gboolean DrawnShape::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<DrawnShape*>(self_ptr);
  self->paint_whole(view);
  keep_drawn_pixels(self->whole_, self->runs_);
  self->cut_->change(self->runs_, [self](const Runs& joining) { self->lay_in(joining); });
  cairo_save(cr);
  cairo_set_source_surface(cr, self->whole_, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

void DrawnShape::paint_whole(GtkWidget* view) { paint_view_aside(view, whole_); }

// Draws the picture around the given runs into the window's own picture, where its cut does
// not reach.
void DrawnShape::lay_in(const Runs& runs) {
  GdkWindow* gdk = gdk_window();
  if (!own_picture_ || !gdk || runs.empty()) return;
  int left = runs.front().x, right = runs.front().x + runs.front().width;
  for (const auto& r : runs) {
    left = std::min(left, r.x);
    right = std::max(right, r.x + r.width);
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

}  // namespace host
