// A see-through window in a Wayland session covers with its X window only the part of its layout
// that its page draws on and takes clicks in: where the compositor sends every click on an X
// window's rectangle to it, clicks beside that part reach the windows below.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk_display.h"
#include "host/footprint.h"
#include "host/window.h"
#include "x_input_shape.h"

namespace {

using namespace std::chrono_literals;
using host::FootprintPlan;
using host::PhysicalBox;

// A picture of that size with the given pixels covered, each by the given alpha.
cairo_surface_t* picture_with(int width, int height, const std::vector<std::pair<int, int>>& covered, uint32_t alpha = 0xff) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(data + y * stride)[x] = 0;
  for (auto [x, y] : covered) reinterpret_cast<uint32_t*>(data + y * stride)[x] = alpha << 24;
  cairo_surface_mark_dirty(picture);
  return picture;
}

TEST(CoveredBounds, TheRectangleAroundEveryPixelCoveredAtAll) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> covered;
    uint32_t alpha;
    std::optional<PhysicalBox> bounds;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0xff, std::nullopt},
      {"one pixel", {{5, 3}}, 0xff, PhysicalBox{5, 3, 1, 1}},
      {"a faint pixel counts", {{0, 0}}, 0x01, PhysicalBox{0, 0, 1, 1}},
      {"scattered over rows", {{7, 1}, {2, 4}, {9, 2}}, 0xff, PhysicalBox{2, 1, 8, 4}},
      {"the corners", {{0, 0}, {19, 9}}, 0x80, PhysicalBox{0, 0, 20, 10}},
  };
  for (const auto& c : cases) {
    cairo_surface_t* picture = picture_with(20, 10, c.covered, c.alpha);
    EXPECT_EQ(host::covered_bounds(picture), c.bounds) << c.what;
    cairo_surface_destroy(picture);
  }
}

TEST(BoundsOf, TheRectangleAroundThoseThatHoldAPixel) {
  EXPECT_EQ(host::bounds_of({}), std::nullopt);
  EXPECT_EQ(host::bounds_of({{5, 5, 0, 10}, {1, 1, 3, -2}}), std::nullopt);
  EXPECT_EQ(host::bounds_of({{10, 20, 5, 5}, {0, 0, 0, 0}, {30, 2, 10, 4}}), (PhysicalBox{10, 2, 30, 23}));
}

constexpr host::PhysicalSize kLayout{420, 330};
// Rules with round figures for the tables below; the window's own are finer.
constexpr host::FootprintRules kRules{.margin = 24, .grid = 16, .keep = std::chrono::milliseconds(3000)};

TEST(FootprintPlan, WhatIsDrawnAndWhatTakesClicksGrownByTheMarginSnappedToTheGridWithinTheLayout) {
  const FootprintPlan::Clock::time_point now{1h};
  struct Case {
    const char* what;
    std::optional<PhysicalBox> drawn;
    std::optional<PhysicalBox> clickable;
    PhysicalBox footprint;
  };
  const std::vector<Case> cases = {
      {"nothing drawn nor clickable: the whole layout", std::nullopt, std::nullopt, {0, 0, 420, 330}},
      // 99 - 24 = 75 down to 64; 99 + 229 + 24 = 352 up to 352; 52 - 24 = 28 to 16; 286 + 24 = 310 to 320.
      {"what is drawn", PhysicalBox{99, 52, 229, 234}, std::nullopt, {64, 16, 352 - 64, 320 - 16}},
      {"what takes clicks", std::nullopt, PhysicalBox{90, 36, 244, 254}, {64, 0, 368 - 64, 320}},
      {"both", PhysicalBox{99, 52, 229, 234}, PhysicalBox{150, 36, 10, 10}, {64, 0, 352 - 64, 320}},
      {"up to the layout's edges", PhysicalBox{0, 300, 420, 30}, std::nullopt, {0, 272, 420, 58}},
      {"an empty clickable rectangle is none", PhysicalBox{200, 200, 10, 10}, PhysicalBox{0, 0, 0, 0}, {176, 176, 64, 64}},
      {"wholly outside the layout: the whole layout", PhysicalBox{500, 400, 10, 10}, std::nullopt, {0, 0, 420, 330}},
  };
  for (const auto& c : cases) {
    FootprintPlan plan(kRules);
    EXPECT_EQ(plan.next(now, c.drawn, c.clickable, kLayout), c.footprint) << c.what;
  }
}

TEST(FootprintPlan, WhatWasDrawnInTheLastThreeSecondsStillCounts) {
  FootprintPlan plan(kRules);
  const FootprintPlan::Clock::time_point start{1h};
  const PhysicalBox left{40, 100, 20, 20}, right{340, 100, 20, 20};
  EXPECT_EQ(plan.next(start, left, std::nullopt, kLayout), (PhysicalBox{16, 64, 80, 80}));
  // The pet moved right: where it was still counts.
  EXPECT_EQ(plan.next(start + 2s, right, std::nullopt, kLayout), (PhysicalBox{16, 64, 384 - 16, 80}));
  EXPECT_EQ(plan.next(start + 3s, right, std::nullopt, kLayout), (PhysicalBox{16, 64, 384 - 16, 80}));
  // Three seconds on, only where it is now.
  EXPECT_EQ(plan.next(start + 3s + 1ms, right, std::nullopt, kLayout), (PhysicalBox{304, 64, 80, 80}));
  // Nothing drawn since: the last footprint keeps what was seen until it is forgotten, then the
  // whole layout.
  EXPECT_EQ(plan.next(start + 4s, std::nullopt, std::nullopt, kLayout), (PhysicalBox{304, 64, 80, 80}));
  EXPECT_EQ(plan.next(start + 10s, std::nullopt, std::nullopt, kLayout), (PhysicalBox{0, 0, 420, 330}));
}

// --- a window that follows its footprint, on an X server ---

class FootprintWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display()) << "no X display for GTK: Xvfb could not be started";
    // A window follows its footprint only where it can be see-through: a compositing manager holds
    // the screen's selection, which is what GTK asks.
    compositor_ = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
    ASSERT_NE(compositor_, nullptr);
    const ::Window owner = XCreateSimpleWindow(compositor_, DefaultRootWindow(compositor_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(compositor_, XInternAtom(compositor_, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(compositor_, False);
    pump_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); });
    ASSERT_TRUE(gdk_screen_is_composited(gdk_screen_get_default()));
    // What makes a see-through window follow its footprint: a Wayland session. GTK runs on the
    // test's X server all the same.
    const char* kept = std::getenv("XDG_SESSION_TYPE");
    kept_session_ = kept ? std::optional<std::string>(kept) : std::nullopt;
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    config::WindowDef def;
    def.label = "pet";
    def.inner_size = {420, 330};
    def.decorations = false;
    def.transparent = true;
    window_ = std::make_unique<host::Window>(def, WEBKIT_WEB_VIEW(webkit_web_view_new()));
    if (kept_session_)
      setenv("XDG_SESSION_TYPE", kept_session_->c_str(), 1);
    else
      unsetenv("XDG_SESSION_TYPE");
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  }
  void TearDown() override {
    window_.reset();
    if (compositor_) XCloseDisplay(compositor_);
    pump_until([] { return !gdk_screen_is_composited(gdk_screen_get_default()); });
  }

  void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // The X window's rectangle on the screen, as the server has it.
  PhysicalBox x_rect() {
    XSync(display_, False);
    ::Window child;
    int x = 0, y = 0;
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window_->xid(), &attributes);
    XTranslateCoordinates(display_, window_->xid(), attributes.root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  std::vector<PhysicalBox> input_shape() { return testing_x11::input_shape(display_, window_->xid()); }

  Display* compositor_ = nullptr;
  std::optional<std::string> kept_session_;
  std::unique_ptr<host::Window> window_;
  Display* display_ = nullptr;
};

TEST_F(FootprintWindow, TheXWindowCoversWhatTakesClicksAndTheLayoutStaysWhereItIs) {
  ASSERT_TRUE(window_->follows_footprint());
  window_->set_position({600, 400});
  window_->show();
  pump_until([&] { return x_rect() == PhysicalBox{600, 400, 420, 330}; });
  ASSERT_EQ(x_rect(), (PhysicalBox{600, 400, 420, 330}));
  window_->set_input_region({{100, 60, 50, 40}});
  // Until its page runs, the window is not looked at: a view painted aside before that waits for a
  // web process that is not there yet, and painted ten times a second it held up the page's start.
  pump_until([] { return false; }, 1500ms);
  EXPECT_EQ(window_->footprint(), (PhysicalBox{0, 0, 420, 330}));
  // As the page's first message tells. It draws nothing here: what takes clicks decides.
  window_->page_spoke();
  // 12 pixels around it, snapped outward to 8.
  const PhysicalBox footprint{88, 48, 168 - 88, 112 - 48};
  pump_until([&] { return window_->footprint() == footprint; });
  EXPECT_EQ(window_->footprint(), footprint);
  EXPECT_EQ(x_rect(), (PhysicalBox{600 + 88, 400 + 48, footprint.width, footprint.height}));
  // The layout is where it was, and so are its input rectangles on the screen.
  const auto position = window_->outer_position();
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, 600);
  EXPECT_EQ(position->y, 400);
  const auto size = window_->outer_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 420u);
  EXPECT_EQ(size->height, 330u);
  EXPECT_EQ(input_shape(), (std::vector<PhysicalBox>{{100 - 88, 60 - 48, 50, 40}}));

  // A move takes the layout there, the X window with it.
  window_->set_position({300, 200});
  pump_until([&] { return x_rect().x == 300 + 88 && window_->outer_position()->x == 300; });
  EXPECT_EQ(x_rect(), (PhysicalBox{300 + 88, 200 + 48, footprint.width, footprint.height}));

  // While the whole window takes the pointer (a press or drag) the footprint stays.
  window_->set_ignore_cursor_events(false);
  pump_until([] { return false; }, 1500ms);
  EXPECT_EQ(window_->footprint(), footprint);
  EXPECT_EQ(input_shape(), (std::vector<PhysicalBox>{{0, 0, footprint.width, footprint.height}}));

  // A new size of the layout: the whole of it, until it is looked at anew.
  ASSERT_FALSE(window_->set_size(483, 379));
  pump_until([&] { return window_->footprint().width == 483; });
  EXPECT_EQ(x_rect(), (PhysicalBox{300, 200, 483, 379}));
  EXPECT_EQ(window_->footprint(), (PhysicalBox{0, 0, 483, 379}));
}

}  // namespace
