#include "host/window_cut.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace host {
namespace {

int run_end(const cairo_rectangle_int_t& r) { return r.x + r.width; }

// Whether run b lies wholly before run a, in the order of the runs.
bool before(const cairo_rectangle_int_t& b, const cairo_rectangle_int_t& a) {
  return b.y < a.y || (b.y == a.y && run_end(b) <= a.x);
}

std::vector<XRectangle> x_rectangles(const Runs& runs) {
  std::vector<XRectangle> rects;
  rects.reserve(runs.size());
  for (const auto& r : runs)
    rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                     static_cast<unsigned short>(r.height)});
  return rects;
}

// Every pixel of a rectangle of that size at the origin, as runs one row high.
Runs whole_rows(int width, int height) {
  Runs rows;
  for (int y = 0; y < height; ++y) rows.push_back({0, y, width, 1});
  return rows;
}

// Whether every run lies inside a window of that size.
bool within(const Runs& runs, int width, int height) {
  return std::all_of(runs.begin(), runs.end(), [&](const cairo_rectangle_int_t& r) { return r.y < height && run_end(r) <= width; });
}

// The parts of the runs inside a window of that size.
void clip_runs(const Runs& runs, int width, int height, Runs& out) {
  out.clear();
  for (const auto& r : runs) {
    if (r.y < height && r.x < width) out.push_back({r.x, r.y, std::min(run_end(r), width) - r.x, 1});
  }
}

// The window whose place in the tree of windows an event reports as changed (reparented,
// destroyed, moved or resized), when the event reports it of itself and not to its parent;
// else None.
::Window moved_or_gone(const XEvent& event) {
  switch (event.type) {
    case ReparentNotify:
      return event.xreparent.event == event.xreparent.window ? event.xreparent.window : None;
    case DestroyNotify:
      return event.xdestroywindow.event == event.xdestroywindow.window ? event.xdestroywindow.window : None;
    case ConfigureNotify:
      return event.xconfigure.event == event.xconfigure.window ? event.xconfigure.window : None;
    default:
      return None;
  }
}

// Where the inside of a window lies in its parent, and its size; false once it is gone. X places
// a window by the outer corner of its border: its inside, where what it holds and its shape
// start, lies the border's width further in.
bool inside_geometry(Display* display, ::Window window, int& x, int& y, unsigned& width, unsigned& height) {
  ::Window root = None;
  unsigned border = 0, depth = 0;
  if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)) return false;
  x += static_cast<int>(border);
  y += static_cast<int>(border);
  return true;
}

}  // namespace

void subtract_runs(const Runs& a, const Runs& b, Runs& out) {
  out.clear();
  // b's runs that end before a run of a cannot overlap the later, disjoint runs of its row.
  size_t j = 0;
  for (const auto& run : a) {
    while (j < b.size() && before(b[j], run)) ++j;
    int from = run.x;
    for (size_t k = j; k < b.size() && b[k].y == run.y && b[k].x < run_end(run); ++k) {
      if (b[k].x > from) out.push_back({from, run.y, b[k].x - from, 1});
      from = std::max(from, run_end(b[k]));
    }
    if (from < run_end(run)) out.push_back({from, run.y, run_end(run) - from, 1});
  }
}

// The window manager's windows are not GDK's: only a filter of every event sees theirs.
WindowCut::WindowCut(GdkDisplay* display, unsigned long window) : display_(display), xid_(window) {
  gdk_window_add_filter(nullptr, on_x_event, this);
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  gdk_x11_display_error_trap_push(display_);
  XShapeCombineRectangles(x, xid_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  // GDK hears of its own windows' moves; any other window must be asked to tell.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, xid_, &attributes) && !(attributes.your_event_mask & StructureNotifyMask))
    XSelectInput(x, xid_, attributes.your_event_mask | StructureNotifyMask);
  gdk_x11_display_error_trap_pop_ignored(display_);
  find_frames();
}

WindowCut::~WindowCut() {
  gdk_window_remove_filter(nullptr, on_x_event, this);
  let_frames_go();
}

// The screen may be read, and the window manager may copy the window's cut to its frames or
// give the window a new picture of a new size, between any two requests of this program. A
// pixel of a frame that the window does not cover shows the frame's own background (black in
// the frame a window manager makes for a see-through window), and a pixel of the window shows
// what the window's picture holds there. So the cut changes in one step, in which:
// - pixels leave every frame and the window (a copy of the old cut to a frame in between
//   would bring them back);
// - pixels joining the cut get their picture, in the picture the window has then, before they
//   join the window, and then every frame.
// Each change sends only the pixels that leave or join.
void WindowCut::change(const Runs& runs, const std::function<void(const Runs& joining)>& lay_in) {
  subtract_runs(cut_, runs, leaving_);
  subtract_runs(runs, cut_, joining_);
  if (leaving_.empty() && joining_.empty()) return;
  gdk_x11_display_grab(display_);
  if (!leaving_.empty()) {
    change_frames(leaving_, ShapeSubtract);
    change_cut(xid_, leaving_, 0, 0, ShapeSubtract);
  }
  if (!joining_.empty()) {
    lay_in(joining_);
    change_cut(xid_, joining_, 0, 0, ShapeUnion);
    change_frames(joining_, ShapeUnion);
  }
  gdk_x11_display_ungrab(display_);
  cut_ = runs;
}

void WindowCut::give_back_whole() {
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  gdk_x11_display_error_trap_push(display_);
  XShapeCombineMask(x, xid_, ShapeBounding, 0, 0, None, ShapeSet);
  for (const Frame& f : frames_) XShapeCombineMask(x, f.xid, ShapeBounding, 0, 0, None, ShapeSet);
  gdk_x11_display_error_trap_pop_ignored(display_);
}

// The window manager puts the window into a frame of its own, perhaps inside another window of
// its own, and may take it out again, or move it or the windows holding it within their
// parents; the frames' cuts follow. Where the outermost frame lies on the screen changes
// nothing in them.
GdkFilterReturn WindowCut::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WindowCut*>(self_ptr);
  const auto& event = *static_cast<const XEvent*>(xevent);
  const ::Window about = moved_or_gone(event);
  if (about == None || (about != self->xid_ && !self->frame_of(about))) return GDK_FILTER_CONTINUE;
  if (event.type != ConfigureNotify) {
    self->find_frames();
  } else if (!event.xconfigure.send_event) {
    // A window manager's own notices of a move (sent, not made by the server) give the place
    // on the screen, not in the frame.
    const XConfigureEvent& c = event.xconfigure;
    self->follow_configure(c.window, c.x + c.border_width, c.y + c.border_width, c.width, c.height);
  }
  return GDK_FILTER_CONTINUE;
}

void WindowCut::follow_configure(unsigned long xid, int x, int y, int width, int height) {
  if (xid == xid_) {
    if (x == x_ && y == y_ && width == width_ && height == height_) return;
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    place_frames();
    fit_frames();
    return;
  }
  Frame* frame = frame_of(xid);
  if (frame->x == x && frame->y == y) return;
  frame->x = x;
  frame->y = y;
  if (place_frames()) fit_frames();
}

WindowCut::Frame* WindowCut::frame_of(unsigned long xid) {
  auto found = std::find_if(frames_.begin(), frames_.end(), [xid](const Frame& f) { return f.xid == xid; });
  return found == frames_.end() ? nullptr : &*found;
}

// Walks from the window up to the root, following every window on the way, and cuts each to
// the window's cut.
void WindowCut::find_frames() {
  let_frames_go();
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  gdk_x11_display_error_trap_push(display_);
  ::Window root = None, parent = None, *children = nullptr;
  unsigned int count = 0, width = 0, height = 0;
  bool found = inside_geometry(x, xid_, x_, y_, width, height) && XQueryTree(x, xid_, &root, &parent, &children, &count);
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  int window_x = x_, window_y = y_;
  while (found && parent != root) {
    if (children) XFree(std::exchange(children, nullptr));
    // Where a frame lies is read once it is followed, so that no move comes unnoticed between.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, parent, &attributes)) break;
    XSelectInput(x, parent, attributes.your_event_mask | StructureNotifyMask);
    Frame& frame = frames_.emplace_back(Frame{parent, 0, 0, window_x, window_y, attributes.your_event_mask});
    found = inside_geometry(x, frame.xid, frame.x, frame.y, width, height) &&
            XQueryTree(x, frame.xid, &root, &parent, &children, &count);
    window_x += frame.x;
    window_y += frame.y;
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(display_);
  fit_frames();
}

// Frames are followed only as long as this lives.
void WindowCut::let_frames_go() {
  gdk_x11_display_error_trap_push(display_);
  for (const Frame& f : frames_) XSelectInput(GDK_DISPLAY_XDISPLAY(display_), f.xid, f.chosen_events);
  gdk_x11_display_error_trap_pop_ignored(display_);
  frames_.clear();
}

// Where the window lies in each frame, from where each lies in the next; whether that changed
// in any. A frame the window moved in loses the cut where the window was.
bool WindowCut::place_frames() {
  bool moved = false;
  int x = x_, y = y_;
  for (Frame& f : frames_) {
    if (f.window_x != x || f.window_y != y) {
      change_cut(f.xid, cut_, f.window_x, f.window_y, ShapeSubtract);
      f.window_x = x;
      f.window_y = y;
      moved = true;
    }
    x += f.x;
    y += f.y;
  }
  return moved;
}

// Cuts each frame, where the window lies in it, to the window's cut, whatever it held there
// before, also beyond the window's edge where the cut reaches past it: the pixels outside the
// cut are taken away before the cut's are added, so that no step shows a frame's background.
void WindowCut::fit_frames() {
  if (frames_.empty()) return;
  int width = width_, height = height_;
  for (const auto& r : cut_) width = std::max(width, run_end(r));
  if (!cut_.empty()) height = std::max(height, cut_.back().y + 1);
  Runs inside, rest;
  clip_runs(cut_, width_, height_, inside);
  subtract_runs(whole_rows(width, height), inside, rest);
  change_frames(rest, ShapeSubtract);
  change_frames(inside, ShapeUnion);
}

// Pixels leave the outer frames first and join them last: a frame shows its background
// wherever it holds a pixel that the window it holds does not cover, as it does beyond the
// window's edge while the window is smaller than its cut.
void WindowCut::change_frames(const Runs& runs, int op) {
  if (op == ShapeSubtract) {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) change_cut(f->xid, runs, f->window_x, f->window_y, op);
    return;
  }
  Runs inside;
  const bool beyond = !within(runs, width_, height_);
  if (beyond) clip_runs(runs, width_, height_, inside);
  for (const Frame& f : frames_) change_cut(f.xid, beyond ? inside : runs, f.window_x, f.window_y, op);
}

// The shape is set on the X window itself, out of GDK's hands: GDK would confine its painting
// to the cut it knew of when the paint began and so miss the pixels joining it. A frame
// belongs to the window manager and may be gone by the time a request reaches it.
void WindowCut::change_cut(unsigned long xid, const Runs& runs, int x, int y, int op) {
  if (runs.empty()) return;
  std::vector<XRectangle> rects = x_rectangles(runs);
  gdk_x11_display_error_trap_push(display_);
  // Runs one row high, top to bottom and each row left to right, are bands as X takes them.
  XShapeCombineRectangles(GDK_DISPLAY_XDISPLAY(display_), xid, ShapeBounding, x, y, rects.data(), static_cast<int>(rects.size()), op,
                          YXBanded);
  gdk_x11_display_error_trap_pop_ignored(display_);
}

}  // namespace host
