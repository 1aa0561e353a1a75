#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "gtk_display.h"
#include "host/drawn_shape.h"
#include "host/window_cut.h"

namespace {

using Pixels = std::vector<std::vector<uint32_t>>;
using RowRun = std::tuple<int, int, int>;  // row, left, width

cairo_surface_t* picture_of(const Pixels& rows) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = rows[y][x];
  cairo_surface_mark_dirty(picture);
  return picture;
}

Pixels pixels_of(cairo_surface_t* picture) {
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  Pixels rows(cairo_image_surface_get_height(picture));
  for (size_t y = 0; y < rows.size(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    rows[y].assign(row, row + cairo_image_surface_get_width(picture));
  }
  return rows;
}

std::vector<RowRun> runs_of(const std::vector<cairo_rectangle_int_t>& runs) {
  std::vector<RowRun> seen;
  for (const auto& r : runs) {
    EXPECT_EQ(r.height, 1);
    seen.emplace_back(r.y, r.x, r.width);
  }
  return seen;
}

// Premultiplied: a red pixel 60 % covered is stored as dark red, and X without a compositor
// would show it so, a dark rim around the pet.
TEST(KeepDrawnPixels, KeepsThePixelsAtLeastHalfCoveredOpaqueInTheirOwnColour) {
  cairo_surface_t* picture = picture_of({{
      0x00000000,  // nothing drawn
      0x7f7f0000,  // red, just under half covered: left out as it is
      0x80800000,  // red, half covered
      0x99009900,  // green, 60 % covered
      0xc8006432,  // a green-blue 200/255 covered
      0xff0000ff,  // opaque blue
      0x00000000,
  }});
  std::vector<cairo_rectangle_int_t> runs;
  host::keep_drawn_pixels(picture, runs);
  EXPECT_EQ(runs_of(runs), (std::vector<RowRun>{{0, 2, 4}}));
  EXPECT_EQ(pixels_of(picture), (Pixels{{0x00000000, 0x7f7f0000, 0xffff0000, 0xff00ff00, 0xff008040, 0xff0000ff, 0x00000000}}));
  cairo_surface_destroy(picture);
}

TEST(KeepDrawnPixels, GivesEachRowsStretchesTopToBottomAndLeftToRight) {
  const uint32_t o = 0xff112233, _ = 0;
  cairo_surface_t* picture = picture_of({
      {o, o, _, _, o, o, o},
      {_, _, _, _, _, _, _},
      {_, o, o, o, _, _, o},
  });
  std::vector<cairo_rectangle_int_t> runs{{9, 9, 9, 9}};
  host::keep_drawn_pixels(picture, runs);
  EXPECT_EQ(runs_of(runs), (std::vector<RowRun>{{0, 0, 2}, {0, 4, 3}, {2, 1, 3}, {2, 6, 1}}));
  cairo_surface_destroy(picture);
}

std::vector<cairo_rectangle_int_t> rows_of(const std::vector<RowRun>& runs) {
  std::vector<cairo_rectangle_int_t> rects;
  for (const auto& [row, left, width] : runs) rects.push_back({left, row, width, 1});
  return rects;
}

// The cut a picture leaves, the next picture's, and the pixels leaving it (a - b), all as runs
// one row high; every answer keeps the order X takes as bands.
struct RunCase {
  const char* what;
  std::vector<RowRun> a, b, a_without_b;
};

const RunCase kRunCases[] = {
    {"nothing before", {}, {{0, 2, 3}}, {}},
    {"nothing after", {{0, 2, 3}, {1, 0, 4}}, {}, {{0, 2, 3}, {1, 0, 4}}},
    {"the same", {{0, 2, 3}, {4, 1, 1}}, {{0, 2, 3}, {4, 1, 1}}, {}},
    {"moved right by two", {{0, 0, 5}}, {{0, 2, 5}}, {{0, 0, 2}}},
    {"a hole punched in the middle", {{3, 0, 10}}, {{3, 0, 4}, {3, 6, 4}}, {{3, 4, 2}}},
    {"one run across two", {{3, 0, 4}, {3, 6, 4}}, {{3, 2, 6}}, {{3, 0, 2}, {3, 8, 2}}},
    {"rows apart", {{0, 0, 3}, {2, 0, 3}}, {{1, 0, 3}, {2, 1, 1}}, {{0, 0, 3}, {2, 0, 1}, {2, 2, 1}}},
    {"touching ends only", {{5, 0, 3}, {5, 6, 2}}, {{5, 3, 3}}, {{5, 0, 3}, {5, 6, 2}}},
    {"several runs of b in one of a, then the next row",
     {{0, 0, 20}, {1, 5, 5}},
     {{0, 1, 2}, {0, 5, 2}, {0, 18, 5}, {1, 0, 6}},
     {{0, 0, 1}, {0, 3, 2}, {0, 7, 11}, {1, 6, 4}}},
};

TEST(CutRuns, GiveThePixelsLeavingACut) {
  for (const RunCase& c : kRunCases) {
    std::vector<cairo_rectangle_int_t> out{{9, 9, 9, 9}};
    host::subtract_runs(rows_of(c.a), rows_of(c.b), out);
    EXPECT_EQ(runs_of(out), c.a_without_b) << c.what;
  }
}


// A window with an ARGB visual, as the pet window is and the frames window managers make for it,
// with an opaque black background.
::Window see_through_window(Display* display, ::Window parent, int x, int y, int width, int height) {
  XVisualInfo argb;
  XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &argb);
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), argb.visual, AllocNone);
  attributes.background_pixel = 0xff000000;
  return XCreateWindow(display, parent, x, y, width, height, 0, 32, InputOutput, argb.visual,
                       CWColormap | CWBorderPixel | CWBackPixel, &attributes);
}

// A window of this program's (GDK's connection) that a window manager (a connection of its own)
// has nested two deep, as icewm does: root → frame → container → the window. Sizes are small
// enough to draw the shapes: the window is 6 × 4 at (1, 1) in the 9 × 6 container, which lies
// at (2, 1) in the 12 × 9 frame.
class NestedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display());
    display_ = gdk_display_get_default();
    ours_ = GDK_DISPLAY_XDISPLAY(display_);
    wm_ = XOpenDisplay(gdk_display_get_name(display_));
    ASSERT_NE(wm_, nullptr);
    const ::Window root = DefaultRootWindow(wm_);
    frame_ = see_through_window(wm_, root, 40, 30, 12, 9);
    container_ = see_through_window(wm_, frame_, 2, 1, 9, 6);
    window_ = see_through_window(ours_, root, 0, 0, 6, 4);
    XSync(ours_, False);
    XReparentWindow(wm_, window_, container_, 1, 1);
    XSync(wm_, False);
  }
  void TearDown() override {
    if (!wm_) return;
    XDestroyWindow(ours_, window_);
    XSync(ours_, False);
    XDestroyWindow(wm_, frame_);
    XCloseDisplay(std::exchange(wm_, nullptr));
    settle();
  }

  // Every request so far has reached the server, and this program has heard what came of it.
  void settle() {
    XSync(ours_, False);
    if (wm_) XSync(wm_, False);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    XSync(ours_, False);
  }

  // A window's bounding shape as rows of '#' (inside) and '.' (cut away).
  std::vector<std::string> shape_of(::Window window) {
    settle();
    ::Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(wm_, window, &root, &x, &y, &width, &height, &border, &depth);
    std::vector<std::string> rows(height, std::string(width, '.'));
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(wm_, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i)
      for (int r = std::max<int>(rects[i].y, 0); r < std::min<int>(rects[i].y + rects[i].height, height); ++r)
        for (int c = std::max<int>(rects[i].x, 0); c < std::min<int>(rects[i].x + rects[i].width, width); ++c) rows[r][c] = '#';
    if (rects) XFree(rects);
    return rows;
  }

  unsigned window_width() {
    ::Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(ours_, window_, &root, &x, &y, &width, &height, &border, &depth);
    return width;
  }

  bool shaped(::Window window) {
    settle();
    Bool bounding = False, clip = False;
    int x, y, cx, cy;
    unsigned w, h, cw, ch;
    XShapeQueryExtents(wm_, window, &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
    return bounding;
  }

  GdkDisplay* display_ = nullptr;
  Display* ours_ = nullptr;
  Display* wm_ = nullptr;
  ::Window frame_ = 0, container_ = 0, window_ = 0;
};

using Shape = std::vector<std::string>;

// Two cuts of the 6 × 4 window, the second moved a pixel down and grown to its right edge.
const std::vector<RowRun> kFirstCut{{0, 1, 3}, {1, 0, 6}, {2, 2, 2}};
const std::vector<RowRun> kSecondCut{{1, 1, 3}, {2, 0, 6}, {3, 2, 4}};

void change(host::WindowCut& cut, const std::vector<RowRun>& runs) {
  cut.change(rows_of(runs), [](const host::Runs&) {});
}

TEST_F(NestedWindow, EveryWindowAroundItHoldsTheCutWhereTheWindowLiesInIt) {
  host::WindowCut cut(display_, window_);
  // Nothing drawn yet: the window's rectangle is cut out of both frames, and the rest of each,
  // the window manager's own, is left.
  EXPECT_EQ(shape_of(window_), (Shape{"......", "......", "......", "......"}));
  EXPECT_EQ(shape_of(container_), (Shape{"#########", "#......##", "#......##", "#......##", "#......##", "#########"}));
  EXPECT_EQ(shape_of(frame_), (Shape{"############", "############", "###......###", "###......###", "###......###",
                                     "###......###", "############", "############", "############"}));

  change(cut, kFirstCut);
  EXPECT_EQ(shape_of(window_), (Shape{".###..", "######", "..##..", "......"}));
  EXPECT_EQ(shape_of(container_), (Shape{"#########", "#.###..##", "#########", "#..##..##", "#......##", "#########"}));
  EXPECT_EQ(shape_of(frame_), (Shape{"############", "############", "###.###..###", "############", "###..##..###",
                                     "###......###", "############", "############", "############"}));

  // Pixels leave and join all three at once.
  change(cut, kSecondCut);
  EXPECT_EQ(shape_of(window_), (Shape{"......", ".###..", "######", "..####"}));
  EXPECT_EQ(shape_of(container_), (Shape{"#########", "#......##", "#.###..##", "#########", "#..######", "#########"}));
  EXPECT_EQ(shape_of(frame_), (Shape{"############", "############", "###......###", "###.###..###", "############",
                                     "###..#######", "############", "############", "############"}));

  // A compositor started: every window shows whole, whatever size it has by then.
  XResizeWindow(wm_, frame_, 20, 15);
  cut.give_back_whole();
  EXPECT_FALSE(shaped(window_));
  EXPECT_FALSE(shaped(container_));
  EXPECT_FALSE(shaped(frame_));
}

TEST_F(NestedWindow, TheCutsFollowTheWindowManagerMovingAndNestingTheWindowAnew) {
  host::WindowCut cut(display_, window_);
  change(cut, kFirstCut);

  // The container moves a pixel right and down in the frame: the frame holds the cut at the
  // window's new place, and nothing of the window's rectangle at its old one.
  XMoveWindow(wm_, container_, 3, 2);
  EXPECT_EQ(shape_of(frame_), (Shape{"############", "############", "###......###", "###..###..##", "###.########",
                                     "###...##..##", "####......##", "############", "############"}));
  EXPECT_EQ(shape_of(container_), (Shape{"#########", "#.###..##", "#########", "#..##..##", "#......##", "#########"}));

  // The window shrinks past its cut's right and bottom edges: no frame holds a pixel beyond them.
  XResizeWindow(ours_, window_, 4, 2);
  EXPECT_EQ(shape_of(container_), (Shape{"#########", "#.###..##", "#####..##", "#......##", "#......##", "#########"}));

  // Taken out of both frames into a new one, the window has the new frame cut to it, and the
  // old ones are no longer followed.
  XResizeWindow(ours_, window_, 6, 4);
  const ::Window other = see_through_window(wm_, DefaultRootWindow(wm_), 0, 0, 8, 6);
  XReparentWindow(wm_, window_, other, 2, 2);
  EXPECT_EQ(shape_of(other), (Shape{"########", "########", "##.###..", "########", "##..##..", "##......"}));
  XWindowAttributes followed;
  XGetWindowAttributes(ours_, frame_, &followed);
  EXPECT_EQ(followed.your_event_mask, NoEventMask);
  XReparentWindow(wm_, window_, DefaultRootWindow(wm_), 0, 0);
  XDestroyWindow(wm_, other);
  settle();
}

// X places a window by the outer corner of its border, and what it holds starts inside the
// border: a window manager that gives its container, or the window itself, a border moves the
// window that much further into each frame, and moving a bordered container moves it as far.
TEST_F(NestedWindow, TheCutsLieWhereTheWindowLiesPastTheBordersOfItAndItsFrames) {
  XSetWindowBorderWidth(wm_, container_, 1);
  XSetWindowBorderWidth(wm_, window_, 1);
  XSync(wm_, False);
  host::WindowCut cut(display_, window_);
  change(cut, kFirstCut);
  // The window lies at (2, 2) in the container, whose inside lies at (3, 2) in the frame.
  EXPECT_EQ(shape_of(window_), (Shape{".###..", "######", "..##..", "......"}));
  EXPECT_EQ(shape_of(container_), (Shape{"#########", "#########", "##.###..#", "#########", "##..##..#", "##......#"}));
  EXPECT_EQ(shape_of(frame_), (Shape{"############", "############", "############", "############", "#####.###..#",
                                     "############", "#####..##..#", "#####......#", "############"}));

  XMoveWindow(wm_, container_, 3, 2);
  EXPECT_EQ(shape_of(frame_), (Shape{"############", "############", "############", "############", "#####......#",
                                     "#####..###..", "#####.######", "#####...##..", "######......"}));
}

// Pixels joining the cut are drawn into the window's own picture first, outside its cut; a
// window manager that gave the window a new size before they joined would leave them showing
// the new picture's first content, as only what lies inside the cut goes over into it.
TEST_F(NestedWindow, PixelsJoiningTheCutShowTheirPictureWhenTheWindowManagerResizesTheWindowMeanwhile) {
  // As the pet window is while it is cut: drawn into a picture of its own, and with no
  // background to clear joining pixels to.
  XCompositeRedirectWindow(ours_, window_, CompositeRedirectAutomatic);
  XSetWindowBackgroundPixmap(ours_, window_, None);
  XMapWindow(ours_, window_);
  XMapSubwindows(wm_, frame_);
  XMapWindow(wm_, frame_);
  settle();
  host::WindowCut cut(display_, window_);
  change(cut, kFirstCut);
  const unsigned long red = 0xffff0000;
  cut.change(rows_of(kSecondCut), [&](const host::Runs& joining) {
    const Pixmap picture = XCompositeNameWindowPixmap(ours_, window_);
    GC gc = XCreateGC(ours_, picture, 0, nullptr);
    XSetForeground(ours_, gc, red);
    for (const auto& r : joining) XFillRectangle(ours_, picture, gc, r.x, r.y, r.width, r.height);
    XFreeGC(ours_, gc);
    XFreePixmap(ours_, picture);
    // The pixels are in the window's picture; the window manager gives the window a new size
    // before the pixels join the cut. The server takes it at once unless it is held for this
    // program; the size is looked for a while, not waited for, since a held request never lands.
    XSync(ours_, False);
    XResizeWindow(wm_, window_, 7, 5);
    XFlush(wm_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (window_width() != 7 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  settle();
  // The window lies at (43, 32) on the screen; (2, 3) is among the pixels that joined.
  XImage* shown = XGetImage(wm_, DefaultRootWindow(wm_), 43 + 2, 32 + 3, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(XGetPixel(shown, 0, 0), red & 0xffffff);
  XDestroyImage(shown);
}

}  // namespace
