#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "host/window_cut.h"

namespace host {

// The pixels of a picture that a window without a compositing manager shows: those at least
// half covered, as runs one row high, top to bottom and left to right. Such a window's
// colour reaches the screen as it is and its alpha is ignored, so a partly covered pixel,
// whose colour is premultiplied by its cover, would show darkened towards black: each kept
// pixel is made opaque in its own colour. picture is an ARGB32 image, changed in place.
void keep_drawn_pixels(cairo_surface_t* picture, Runs& runs);

// Without a compositing manager an ARGB window shows black wherever it is see-through.
// While none runs, this cuts a transparent window to the pixels its page draws, frame by
// frame from the picture the window is painted with, and the window manager's windows around
// it alike (see WindowCut); when a compositor starts it gives them back whole. The view must
// fill the window. Main thread only.
class DrawnShape {
 public:
  DrawnShape(GtkWindow* window, WebKitWebView* view, std::string label);
  ~DrawnShape();
  DrawnShape(const DrawnShape&) = delete;
  DrawnShape& operator=(const DrawnShape&) = delete;

 private:
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  void follow_compositor();
  void start_shaping();
  void stop_shaping();
  void paint_whole(GtkWidget* view);
  void lay_in(const Runs& runs);
  void keep_own_picture(bool keep);
  GdkWindow* gdk_window() const;

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string label_;
  GdkScreen* screen_;
  bool told_ = false;
  gulong draw_handler_ = 0;
  // The window keeps a picture of its own (automatic redirection), which can be drawn into
  // beyond its cut.
  bool own_picture_ = false;
  // The cut of the window and its frames, while no compositor runs.
  std::unique_ptr<WindowCut> cut_;
  // The view's whole picture, kept between frames while the window is cut.
  cairo_surface_t* whole_ = nullptr;
  // The drawn pixels of the picture being painted; the buffer is kept, so that a paint
  // allocates nothing unless the drawing grew.
  Runs runs_;
};

}  // namespace host
