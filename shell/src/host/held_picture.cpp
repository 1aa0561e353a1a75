#include "host/held_picture.h"

#include <gdk/gdkx.h>

#include <cstddef>
#include <cstdint>

#include "host/view_picture.h"

namespace host {
namespace {

// A picture of the right size for drawing at this scale, reusing the one given when it fits.
void fit_picture(cairo_surface_t*& picture, int width, int height, int scale) {
  if (!picture || cairo_image_surface_get_width(picture) != width * scale ||
      cairo_image_surface_get_height(picture) != height * scale) {
    g_clear_pointer(&picture, cairo_surface_destroy);
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  }
  cairo_surface_set_device_scale(picture, scale, scale);
}

}  // namespace

bool draws_anything(cairo_surface_t* picture) {
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x)
      if (row[x] >> 24) return true;
  }
  return false;
}

HeldPicture::HeldPicture(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

HeldPicture::~HeldPicture() {
  release();
  g_clear_pointer(&view_picture_, cairo_surface_destroy);
}

// WebKit has already dropped the page's picture, but the window has not painted since: what X
// holds of the window (the compositor's copy of it) is still the last frame.
void HeldPicture::hold() {
  release();
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !gtk_widget_get_mapped(widget) || !gdk_screen_is_composited(gtk_widget_get_screen(widget))) return;
  fit_picture(held_, gdk_window_get_width(gdk), gdk_window_get_height(gdk), gdk_window_get_scale_factor(gdk));
  GdkDisplay* display = gdk_window_get_display(gdk);
  gdk_x11_display_error_trap_push(display);
  cairo_t* cr = cairo_create(held_);
  gdk_cairo_set_source_window(cr, gdk, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  const bool read = gdk_x11_display_error_trap_pop(display) == 0;
  if (!read || !draws_anything(held_)) {
    g_clear_pointer(&held_, cairo_surface_destroy);
    return;
  }
  if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(view_), 0, 0, &held_x_, &held_y_)) held_x_ = held_y_ = 0;
  draw_handler_ = g_signal_connect(view_, "draw", G_CALLBACK(on_view_draw), this);
}

void HeldPicture::release() {
  g_clear_signal_handler(&draw_handler_, view_);
  g_clear_pointer(&held_, cairo_surface_destroy);
}

// The view draws aside first: once the next page has drawn anything, the view shows it from then
// on, and a compositor that stopped meanwhile ends the hold as well.
gboolean HeldPicture::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
  auto* self = static_cast<HeldPicture*>(self_ptr);
  if (!gdk_screen_is_composited(gtk_widget_get_screen(view)) || self->view_draws_anything(view)) {
    self->release();
    g_clear_pointer(&self->view_picture_, cairo_surface_destroy);
    return FALSE;
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, self->held_, self->held_x_, self->held_y_);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

bool HeldPicture::view_draws_anything(GtkWidget* view) {
  paint_view_aside(view, view_picture_);
  return draws_anything(view_picture_);
}

}  // namespace host
