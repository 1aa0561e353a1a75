// The poller's own X connection against a real X server without a window manager (a private
// Xvfb of 1280 x 800): what the change watch hears, and that the poller's queries reach the
// server only after a change or when their refresh is due. A second connection plays the
// desktop: it moves the pointer and makes, moves and changes windows.
// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <chrono>
#include <functional>
#include <thread>

#include "platform/x11.h"
#include "window_ctl/change_watch.h"
#include "window_ctl/poller.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_ctl::Changes;

class PollerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.answered());
    desktop_ = platform::open_display();
    own_ = platform::open_display();
    ASSERT_TRUE(desktop_ && own_);
  }

  Display* desktop() { return desktop_.get(); }
  Display* own() { return own_.get(); }

  Window make(int x, int y, unsigned width, unsigned height, long pid) {
    Window w = XCreateSimpleWindow(desktop(), DefaultRootWindow(desktop()), x, y, width, height, 0, 0, 0);
    XChangeProperty(desktop(), w, XInternAtom(desktop(), "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(desktop(), w);
    XSync(desktop(), False);
    return w;
  }

  // The desktop's requests are done, and the events they raised have reached the poller's
  // connection: the server sends them before its answer to the poller's own round trip.
  void settle() {
    XSync(desktop(), False);
    XSync(own(), False);
  }

  // What the watch hears over a while, once the desktop has done `act`.
  Changes heard(window_ctl::ChangeWatch& watch, const std::function<void()>& act) {
    watch.take();
    act();
    settle();
    return watch.take();
  }

  // Requests the poller's connection has sent so far.
  unsigned long requests() { return NextRequest(own()); }

  testing_x11::Xvfb xvfb_;
  platform::XDisplayPtr desktop_;
  platform::XDisplayPtr own_;
};

TEST_F(PollerX11, TheWatchHearsDeviceMotionAndAsksNothingOfTheServer) {
  window_ctl::ChangeWatch watch(own());
  ASSERT_TRUE(watch.hears_pointer());
  settle();
  watch.take();
  const unsigned long before = requests();
  EXPECT_FALSE(watch.take().any());
  EXPECT_EQ(requests(), before) << "looking sends no request";

  EXPECT_TRUE(heard(watch, [&] { XTestFakeRelativeMotionEvent(desktop(), 5, 3, CurrentTime); }).pointer);
  EXPECT_TRUE(heard(watch, [&] { XTestFakeMotionEvent(desktop(), -1, 600, 400, CurrentTime); }).pointer);
  // A program that warps the pointer raises no device event: the refresh covers it.
  EXPECT_FALSE(heard(watch, [&] { XWarpPointer(desktop(), 0, DefaultRootWindow(desktop()), 0, 0, 0, 0, 20, 20); }).pointer);
}

// The pause between passes lasts its period whether or not the server talks meanwhile, and what
// it heard reaches the next look; after a quiet pause the look asks nothing of the server.
TEST_F(PollerX11, TheWaitLastsItsPeriodAndHandsOnWhatArrived) {
  window_ctl::ChangeWatch watch(own());
  settle();
  watch.take();
  const auto waited = [&](const std::function<void()>& meanwhile) {
    const auto start = Clock::now();
    std::thread desktop_acts(meanwhile);
    watch.wait(60ms);
    desktop_acts.join();
    return Clock::now() - start;
  };
  const auto move = [&] {
    XTestFakeRelativeMotionEvent(desktop(), 4, 2, CurrentTime);
    XSync(desktop(), False);
  };

  EXPECT_GE(waited([] {}), 60ms);
  unsigned long before = requests();
  EXPECT_FALSE(watch.take().any());
  EXPECT_EQ(requests(), before);

  move();
  EXPECT_GE(waited([] {}), 60ms) << "a change waiting at the start does not cut the pause short";
  EXPECT_TRUE(watch.take().pointer);

  EXPECT_GE(waited([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(5ms);
      move();
    }
  }), 60ms) << "a stream of motion does not cut the pause short";
  // The last moves may have been sent as the wait ended: on a busy machine they reach this
  // connection only later.
  settle();
  EXPECT_TRUE(watch.take().pointer);
  settle();
  watch.take();
  EXPECT_FALSE(watch.take().any());
}

TEST_F(PollerX11, TheWatchTellsThePetWindowFromTheOtherWindows) {
  window_ctl::ChangeWatch watch(own());
  const Window pet = make(100, 50, 400, 300, getpid());
  watch.watch_pet(pet);
  settle();

  Changes moved = heard(watch, [&] { XMoveWindow(desktop(), pet, 120, 60); });
  EXPECT_TRUE(moved.pet_window);
  EXPECT_FALSE(moved.windows);
  EXPECT_TRUE(heard(watch, [&] { XResizeWindow(desktop(), pet, 300, 200); }).pet_window);
  EXPECT_TRUE(heard(watch, [&] { XUnmapWindow(desktop(), pet); }).pet_window);

  Window other = 0;
  Changes opened = heard(watch, [&] { other = make(0, 0, 640, 480, 77); });
  EXPECT_TRUE(opened.windows);
  EXPECT_FALSE(opened.pet_window);
  watch.watch_windows({other});
  settle();
  const Atom state = XInternAtom(desktop(), "_NET_WM_STATE", False);
  const long above = static_cast<long>(XInternAtom(desktop(), "_NET_WM_STATE_ABOVE", False));
  EXPECT_TRUE(heard(watch, [&] {
    XChangeProperty(desktop(), other, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&above), 1);
  }).windows);
  EXPECT_FALSE(heard(watch, [] {}).any());
}

TEST_F(PollerX11, QueriesGoToTheServerOnlyAfterAChangeOrWhenTheRefreshIsDue) {
  const Window pet = make(100, 50, 400, 300, getpid());
  XWarpPointer(desktop(), 0, DefaultRootWindow(desktop()), 0, 0, 0, 0, 130, 90);
  settle();
  window_ctl::PollerQueries queries(own());
  Clock::time_point now{1h};
  auto geometry = [&](Clock::duration later) {
    now += later;
    auto g = queries.pointer_geometry(pet, now);
    return g ? std::vector<int64_t>{g->cursor_x, g->cursor_y, g->x, g->y, g->width, g->height} : std::vector<int64_t>{};
  };
  EXPECT_EQ(geometry(0ms), (std::vector<int64_t>{130, 90, 100, 50, 400, 300}));

  unsigned long before = requests();
  EXPECT_EQ(geometry(40ms), (std::vector<int64_t>{130, 90, 100, 50, 400, 300}));
  EXPECT_EQ(requests(), before) << "nothing changed: no round trip";

  XTestFakeRelativeMotionEvent(desktop(), 10, 0, CurrentTime);
  settle();
  EXPECT_EQ(geometry(40ms), (std::vector<int64_t>{140, 90, 100, 50, 400, 300}));
  XMoveResizeWindow(desktop(), pet, 200, 60, 420, 330);
  settle();
  EXPECT_EQ(geometry(40ms), (std::vector<int64_t>{140, 90, 200, 60, 420, 330}));

  // A warp is seen when the refresh comes due, not before.
  XWarpPointer(desktop(), 0, DefaultRootWindow(desktop()), 0, 0, 0, 0, 300, 200);
  settle();
  EXPECT_EQ(geometry(40ms), (std::vector<int64_t>{140, 90, 200, 60, 420, 330}));
  EXPECT_EQ(geometry(window_ctl::kPointerRefresh), (std::vector<int64_t>{300, 200, 200, 60, 420, 330}));

  EXPECT_EQ(queries.pointer_geometry(0, now), std::nullopt);
}

TEST_F(PollerX11, TheFullScreenCheckRunsAgainOnlyWhenTheDesktopChanged) {
  window_ctl::PollerQueries queries(own());
  Clock::time_point now{1h};
  make(0, 0, 640, 400, 77);
  settle();
  EXPECT_FALSE(queries.fullscreen_game_active(now));
  settle();
  queries.fullscreen_game_active(now += 500ms);
  const unsigned long before = requests();
  EXPECT_FALSE(queries.fullscreen_game_active(now += 500ms));
  EXPECT_EQ(requests(), before) << "nothing changed: no round trip";

  const Window cover = make(1, 2, 1278, 797, 78);
  settle();
  EXPECT_TRUE(queries.fullscreen_game_active(now += 500ms));
  XUnmapWindow(desktop(), cover);
  settle();
  EXPECT_FALSE(queries.fullscreen_game_active(now += 500ms));
  // Whatever no event reports (a new display scale) is read again when the refresh comes due.
  const unsigned long quiet = requests();
  queries.fullscreen_game_active(now += window_ctl::kWindowsRefresh);
  EXPECT_GT(requests(), quiet);
}

// Under a window manager a window that covers the screen is no game until it enters the
// full-screen state, which changes none of its geometry: the change of state alone runs the
// check again.
TEST_F(PollerX11, AWindowEnteringTheFullScreenStateIsSeenAtTheNextCheck) {
  const Window tiled = make(1, 1, 1278, 798, 77);
  const platform::XDisplayPtr manager = testing_x11::take_screen_as_window_manager();
  settle();
  window_ctl::PollerQueries queries(own());
  Clock::time_point now{1h};
  EXPECT_FALSE(queries.fullscreen_game_active(now));
  const long fullscreen = static_cast<long>(XInternAtom(desktop(), "_NET_WM_STATE_FULLSCREEN", False));
  XChangeProperty(desktop(), tiled, XInternAtom(desktop(), "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&fullscreen), 1);
  settle();
  EXPECT_TRUE(queries.fullscreen_game_active(now += 500ms));
}

// The monitors as the server has them; the poller's look finds a change at once when the server
// tells of it (a CRTC switched off), and when the refresh is due when it does not (a monitor that
// `xrandr --setmonitor` adds).
TEST_F(PollerX11, AChangeOfMonitorsIsFoundAtOnceWhenTheServerTellsAndAtTheRefreshWhenItDoesNot) {
  using platform::PixelRect;
  window_ctl::PollerQueries queries(own());
  Clock::time_point now{1h};
  EXPECT_FALSE(queries.monitors_changed(now)) << "the first look only takes note";
  EXPECT_FALSE(queries.monitors_changed(now += 40ms));

  const Window root = DefaultRootWindow(desktop());
  XRRMonitorInfo* half = XRRAllocateMonitor(desktop(), 0);
  half->name = XInternAtom(desktop(), "half", False);
  half->width = 640;
  half->height = 800;
  half->mwidth = 160;
  half->mheight = 200;
  XRRSetMonitor(desktop(), root, half);
  XRRFreeMonitors(half);
  settle();
  EXPECT_FALSE(queries.monitors_changed(now += 40ms)) << "the server told of nothing";
  auto added = queries.monitors_changed(now += window_ctl::kWindowsRefresh);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->before, (std::vector<PixelRect>{{0, 0, 1280, 800}}));
  EXPECT_EQ(added->after, (std::vector<PixelRect>{{0, 0, 640, 800}, {0, 0, 1280, 800}}));

  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(desktop(), root);
  ASSERT_TRUE(resources && resources->ncrtc > 0);
  XRRSetCrtcConfig(desktop(), resources, resources->crtcs[0], CurrentTime, 0, 0, 0, RR_Rotate_0, nullptr, 0);
  XRRFreeScreenResources(resources);
  settle();
  auto switched_off = queries.monitors_changed(now += 40ms);
  ASSERT_TRUE(switched_off);
  EXPECT_EQ(switched_off->after, (std::vector<PixelRect>{{0, 0, 640, 800}}));
}

}  // namespace
