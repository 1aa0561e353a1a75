// The window list, window rectangles, pointer and button state of the X11 platform layer
// against a real X server without a window manager (a private Xvfb of 1280 x 800).
// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/pointer.h"
#include "platform/window_list.h"
#include "platform/x11.h"
#include "window_ctl/poller.h"
#include "xvfb.h"

namespace {

using platform::kCGWindowListExcludeDesktopElements;
using platform::kCGWindowListOptionOnScreenOnly;

class WindowListX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.answered());
    display_ = platform::open_display();
    ASSERT_TRUE(display_);
  }

  Display* d() { return display_.get(); }

  void set_atoms(Window w, const char* property, std::initializer_list<const char*> names) {
    std::vector<long> atoms;
    for (const char* name : names) atoms.push_back(static_cast<long>(XInternAtom(d(), name, False)));
    XChangeProperty(d(), w, XInternAtom(d(), property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }
  void set_cardinals(Window w, const char* property, std::vector<long> values) {
    XChangeProperty(d(), w, XInternAtom(d(), property, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  }

  // A top-level window, mapped unless told otherwise, owned by pid when it is given.
  Window make(int x, int y, unsigned width, unsigned height, std::optional<long> pid, bool map = true,
              bool override_redirect = false) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = override_redirect;
    Window w = XCreateWindow(d(), DefaultRootWindow(d()), x, y, width, height, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attrs);
    if (pid) set_cardinals(w, "_NET_WM_PID", {*pid});
    if (map) XMapWindow(d(), w);
    return w;
  }

  std::vector<platform::WindowInfo> list(platform::CGWindowListOption option, double scale = 1.0) {
    XSync(d(), False);
    auto windows = platform::CGWindowListCopyWindowInfo(d(), option, scale);
    EXPECT_TRUE(windows.has_value());
    return windows.value_or(std::vector<platform::WindowInfo>{});
  }

  testing_x11::Xvfb xvfb_;
  platform::XDisplayPtr display_;
};

bool same_rect(const std::optional<platform::CGRect>& r, double x, double y, double w, double h) {
  return r && r->origin.x == x && r->origin.y == y && r->size.width == w && r->size.height == h;
}

TEST_F(WindowListX11, ViewableWindowsFrontToBackWithLevelOwnerAndBounds) {
  make(10, 20, 300, 200, 77);
  const Window above = make(0, 0, 50, 50, 78);
  set_atoms(above, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
  const Window dock = make(0, 770, 1280, 30, 79);
  set_atoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  const Window menu = make(5, 5, 80, 120, 80);
  set_atoms(menu, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_NORMAL"});
  const Window dialog = make(100, 100, 200, 100, std::nullopt);
  set_atoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
  const Window framed = make(400, 300, 100, 50, 81);
  set_cardinals(framed, "_NET_FRAME_EXTENTS", {2, 3, 20, 4});
  make(0, 0, 1280, 800, 82, /*map=*/false);
  make(600, 10, 60, 60, 83, true, /*override_redirect=*/true);
  const Window desktop = make(0, 0, 1280, 800, 84);
  set_atoms(desktop, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});

  auto windows = list(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements);
  // Mapped last is in front; the unmapped window and the desktop are left out.
  struct Expected {
    int64_t layer;
    std::optional<int64_t> pid;
  } expected[] = {{102, 83}, {0, 81}, {0, std::nullopt}, {101, 80}, {20, 79}, {3, 78}, {0, 77}};
  ASSERT_EQ(windows.size(), std::size(expected));
  for (size_t i = 0; i < windows.size(); ++i) {
    EXPECT_EQ(windows[i].layer, expected[i].layer) << i;
    EXPECT_EQ(windows[i].owner_pid, expected[i].pid) << i;
  }
  EXPECT_TRUE(same_rect(windows.back().bounds, 10, 20, 300, 200));
  // The frame adds 2 left, 3 right, 20 above and 4 below.
  EXPECT_TRUE(same_rect(windows[1].bounds, 398, 280, 105, 74));

  EXPECT_EQ(list(kCGWindowListOptionOnScreenOnly).size(), windows.size() + 1);
  EXPECT_EQ(list(0).size(), windows.size() + 2);
  auto halved = list(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, 2.0);
  EXPECT_TRUE(same_rect(halved.back().bounds, 5, 10, 150, 100));
}

TEST_F(WindowListX11, TheFullScreenCheckSeesAnotherProcessCoveringTheScreen) {
  make(0, 0, 640, 400, 77);
  XSync(d(), False);
  EXPECT_FALSE(window_ctl::is_fullscreen_game_active(d()));
  const Window own = make(0, 0, 1280, 800, getpid());
  XSync(d(), False);
  EXPECT_FALSE(window_ctl::is_fullscreen_game_active(d()));
  XUnmapWindow(d(), own);
  make(1, 2, 1278, 797, 77);
  XSync(d(), False);
  EXPECT_TRUE(window_ctl::is_fullscreen_game_active(d()));
  EXPECT_FALSE(window_ctl::is_fullscreen_game_active(nullptr));
}

// xmonad's built-in configuration names no window as its own, yet tiles a lone window over the
// whole screen, one border pixel in: a window manager runs all the same.
TEST_F(WindowListX11, UnderAWindowManagerOnlyTheFullScreenStateMakesAGame) {
  const Window tiled = make(1, 1, 1278, 798, 77);
  XSync(d(), False);
  EXPECT_TRUE(window_ctl::is_fullscreen_game_active(d())) << "no window manager: covering the screen is enough";
  EXPECT_EQ(list(kCGWindowListOptionOnScreenOnly).front().fullscreen, std::nullopt);
  EXPECT_FALSE(platform::window_manager_runs(d()));

  const platform::XDisplayPtr manager = testing_x11::take_screen_as_window_manager();
  EXPECT_TRUE(platform::window_manager_runs(d()));
  EXPECT_EQ(list(kCGWindowListOptionOnScreenOnly).front().fullscreen, false);
  EXPECT_FALSE(window_ctl::is_fullscreen_game_active(d())) << "a tiled window is no game";

  set_atoms(tiled, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
  EXPECT_EQ(list(kCGWindowListOptionOnScreenOnly).front().fullscreen, true);
  EXPECT_TRUE(window_ctl::is_fullscreen_game_active(d()));
  // fluxbox keeps its full-screen windows above the others, and says so.
  set_atoms(tiled, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"});
  EXPECT_EQ(list(kCGWindowListOptionOnScreenOnly).front().layer, platform::kCGNormalWindowLevel);
  EXPECT_TRUE(window_ctl::is_fullscreen_game_active(d()));
  set_atoms(tiled, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
  EXPECT_EQ(list(kCGWindowListOptionOnScreenOnly).front().layer, platform::kCGFloatingWindowLevel);
}

TEST_F(WindowListX11, WindowRectanglesPointerAndLeftButton) {
  const Window w = make(100, 50, 400, 300, 77);
  XSync(d(), False);
  auto rect = platform::window_rect(d(), w);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x, 100);
  EXPECT_EQ(rect->y, 50);
  EXPECT_EQ(rect->width, 400u);
  EXPECT_EQ(rect->height, 300u);
  EXPECT_FALSE(platform::window_rect(d(), 0));

  XWarpPointer(d(), 0, DefaultRootWindow(d()), 0, 0, 0, 0, 130, 90);
  XSync(d(), False);
  auto pointer = platform::query_pointer(d(), w);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, 130);
  EXPECT_EQ(pointer->y, 90);
  EXPECT_EQ(pointer->x - pointer->window_x, 100);
  EXPECT_EQ(pointer->y - pointer->window_y, 50);

  using platform::kCGEventSourceStateCombinedSessionState;
  using platform::kCGMouseButtonLeft;
  EXPECT_FALSE(platform::CGEventSourceButtonState(d(), kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
  XTestFakeButtonEvent(d(), 1, True, CurrentTime);
  XSync(d(), False);
  EXPECT_TRUE(platform::CGEventSourceButtonState(d(), kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
  XTestFakeButtonEvent(d(), 1, False, CurrentTime);
  XSync(d(), False);
  EXPECT_FALSE(platform::CGEventSourceButtonState(d(), kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
  EXPECT_FALSE(platform::CGEventSourceButtonState(nullptr, kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
}

}  // namespace
