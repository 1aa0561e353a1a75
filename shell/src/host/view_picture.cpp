#include "host/view_picture.h"

namespace host {

void paint_view_aside(GtkWidget* view, cairo_surface_t*& picture) {
  const int scale = gtk_widget_get_scale_factor(view);
  const int width = gtk_widget_get_allocated_width(view) * scale;
  const int height = gtk_widget_get_allocated_height(view) * scale;
  if (!picture || cairo_image_surface_get_width(picture) != width || cairo_image_surface_get_height(picture) != height) {
    g_clear_pointer(&picture, cairo_surface_destroy);
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  cairo_surface_set_device_scale(picture, scale, scale);
  cairo_t* cr = cairo_create(picture);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
  cairo_destroy(cr);
}

}  // namespace host
