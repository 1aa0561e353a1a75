#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace host {

// The pixels of a picture that a window without a compositing manager shows: those at least
// half covered, as runs one row high, top to bottom and left to right. Such a window's
// colour reaches the screen as it is and its alpha is ignored, so a partly covered pixel,
// whose colour is premultiplied by its cover, would show darkened towards black: each kept
// pixel is made opaque in its own colour. picture is an ARGB32 image, changed in place.
void keep_drawn_pixels(cairo_surface_t* picture, std::vector<cairo_rectangle_int_t>& runs);

// The pixels of runs a that runs b leave out, and those both hold, as runs one row high in
// the order keep_drawn_pixels gives; a and b are in that order.
void subtract_runs(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b,
                   std::vector<cairo_rectangle_int_t>& out);
void intersect_runs(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b,
                    std::vector<cairo_rectangle_int_t>& out);

// Without a compositing manager an ARGB window shows black wherever it is see-through.
// While none runs, this cuts a transparent window to the pixels its page draws (the X
// Shape bounding region, which also bounds where the window takes the pointer), frame by
// frame from the picture the window is painted with; when a compositor starts it drops
// the cut again. A window manager's frame around the window is cut alike, in step with the
// window. The view must fill the window. Main thread only.
class DrawnShape {
 public:
  DrawnShape(GtkWindow* window, WebKitWebView* view, std::string label);
  ~DrawnShape();
  DrawnShape(const DrawnShape&) = delete;
  DrawnShape& operator=(const DrawnShape&) = delete;

 private:
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  void follow_compositor();
  void start_shaping();
  void stop_shaping();
  void paint_whole(GtkWidget* view);
  void follow_picture();
  void lay_in(const std::vector<cairo_rectangle_int_t>& runs);
  void set_cut(const std::vector<cairo_rectangle_int_t>& runs);
  void drop_cut();
  void change_frame(const std::vector<cairo_rectangle_int_t>& runs, int op);
  void find_frame();
  void fit_frame();
  void keep_own_picture(bool keep);
  GdkWindow* gdk_window() const;

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string label_;
  GdkScreen* screen_;
  bool shaping_ = false;
  bool told_ = false;
  gulong draw_handler_ = 0;
  // The window keeps a picture of its own (automatic redirection), which can be drawn into
  // beyond its cut.
  bool own_picture_ = false;
  // The X window of the window manager's frame the window sits in (0 when its parent is the
  // root), and where the window lies in it.
  unsigned long frame_ = 0;
  int frame_x_ = 0;
  int frame_y_ = 0;
  int width_ = 0;
  int height_ = 0;
  // The view's whole picture, kept between frames while the window is cut.
  cairo_surface_t* whole_ = nullptr;
  // The drawn pixels of the picture being painted, the window's cut, and the pixels leaving,
  // staying in and joining the cut; the buffers are kept, so that a paint allocates nothing
  // unless the drawing changed.
  std::vector<cairo_rectangle_int_t> runs_;
  std::vector<cairo_rectangle_int_t> cut_runs_;
  std::vector<cairo_rectangle_int_t> leaving_;
  std::vector<cairo_rectangle_int_t> staying_;
  std::vector<cairo_rectangle_int_t> joining_;
};

}  // namespace host
