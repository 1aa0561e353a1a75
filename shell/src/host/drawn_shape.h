#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace host {

// Without a compositing manager an ARGB window shows black wherever it is see-through.
// While none runs, this cuts a transparent window to the pixels its page draws (the X
// Shape bounding region, which also bounds where the window takes the pointer) and keeps
// the cut in step with the page; when a compositor starts it drops the cut again.
// Main thread only.
class DrawnShape {
 public:
  DrawnShape(GtkWindow* window, WebKitWebView* view, std::string label);
  ~DrawnShape();
  DrawnShape(const DrawnShape&) = delete;
  DrawnShape& operator=(const DrawnShape&) = delete;

 private:
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean on_refresh(gpointer self);
  static void on_picture(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  void follow_compositor();
  void start_shaping();
  void stop_shaping();
  void take_picture();
  // Cuts the window to region; nullptr shows it whole.
  void apply(cairo_region_t* region);

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string label_;
  GdkScreen* screen_;
  bool shaping_ = false;
  bool told_ = false;
  int missed_ = 0;
  guint refresh_ms_ = 0;
  guint refresh_source_ = 0;
  gulong draw_handler_ = 0;
  // The view's whole picture, kept between frames while the window is cut.
  cairo_surface_t* whole_ = nullptr;
  GCancellable* pending_ = nullptr;
  cairo_region_t* applied_ = nullptr;
};

}  // namespace host
