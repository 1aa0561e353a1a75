#pragma once
#include <gtk/gtk.h>

namespace host {

// Paints the whole of a view aside, into a picture of its size at its scale (made anew when the
// view's size has changed), whatever part of it its window shows or cuts away.
void paint_view_aside(GtkWidget* view, cairo_surface_t*& picture);

}  // namespace host
