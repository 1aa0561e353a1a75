#pragma once
#include <gdk/gdk.h>

#include <functional>
#include <vector>

namespace host {

// Pixels as runs one row high, top to bottom and each row left to right.
using Runs = std::vector<cairo_rectangle_int_t>;

// The pixels of runs a that runs b leave out, as runs one row high in the same order.
void subtract_runs(const Runs& a, const Runs& b, Runs& out);

// The X Shape bounding region of a window (its cut, which also bounds where it takes the
// pointer) and of every window between it and the root (a window manager's frame, and the
// windows inside the frame that hold the window), kept alike: each of those holds, where the
// window lies in it, the pixels of the window's cut and no other pixel of the window's
// rectangle; what it holds elsewhere (the window manager's own decorations) is its own. The
// windows are followed as the window manager moves them, nests the window anew or destroys
// them. Made with the window and its frames cut to nothing; gone, it leaves the cuts as they
// are, for a window that goes with them. Main thread only.
class WindowCut {
 public:
  WindowCut(GdkDisplay* display, unsigned long window);
  ~WindowCut();
  WindowCut(const WindowCut&) = delete;
  WindowCut& operator=(const WindowCut&) = delete;

  // Cuts the window and its frames to the given runs, in one step that no other client's
  // request comes between. lay_in is called in that step with the pixels joining the cut,
  // before they join, to draw them into the window where its cut does not yet reach.
  void change(const Runs& runs, const std::function<void(const Runs& joining)>& lay_in);

  // The window and its frames show whole again: their shapes are removed, rather than set to a
  // size the window may no longer have.
  void give_back_whole();

 private:
  // A window the window sits in, below the root: where its inside lies in its own parent (past
  // its X border), where the window lies in it, and the events this program had chosen from it
  // before it was followed.
  struct Frame {
    unsigned long xid;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    long chosen_events = 0;
  };

  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  void follow_configure(unsigned long xid, int x, int y, int width, int height);
  Frame* frame_of(unsigned long xid);
  void find_frames();
  void let_frames_go();
  bool place_frames();
  void fit_frames();
  void change_frames(const Runs& runs, int op);
  void change_cut(unsigned long xid, const Runs& runs, int x, int y, int op);

  GdkDisplay* display_;
  unsigned long xid_;
  // Where the window's inside lies in its parent (past its X border), and its size.
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  // The windows between the window and the root, its parent first.
  std::vector<Frame> frames_;
  // The window's cut, and the pixels leaving and joining it; the buffers are kept, so that a
  // change allocates nothing unless the cut grew.
  Runs cut_;
  Runs leaving_;
  Runs joining_;
};

}  // namespace host
