#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace host {

// Whether any pixel of an ARGB32 picture is covered at all.
bool draws_anything(cairo_surface_t* picture);

// When a see-through window's page loses its web process, WebKit drops the page's picture at
// once, and the window would show nothing until the next page has drawn its first frame, a
// second or more later. Held, the window goes on showing the picture it showed when the process
// died, until the view draws something again. Only while a compositor runs: without one the
// window is cut to what its view draws, and a held picture would fall outside the cut. Main
// thread only; the window shows the view, or a part of it.
class HeldPicture {
 public:
  HeldPicture(GtkWindow* window, WebKitWebView* view);
  ~HeldPicture();
  HeldPicture(const HeldPicture&) = delete;
  HeldPicture& operator=(const HeldPicture&) = delete;

  // Takes the picture the window shows now. Call when the page's process has died, before the
  // window paints again; a window not on screen has no picture to hold.
  void hold();

 private:
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  void release();
  bool view_draws_anything(GtkWidget* view);

  GtkWindow* window_;
  WebKitWebView* view_;
  gulong draw_handler_ = 0;
  cairo_surface_t* held_ = nullptr;
  // Where the window's corner lies in the view: the view may lie at an offset in a window that
  // shows only part of it.
  int held_x_ = 0;
  int held_y_ = 0;
  // What the view itself would draw now, painted aside to see whether the next page has drawn.
  cairo_surface_t* view_picture_ = nullptr;
};

}  // namespace host
