#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "window_ctl/drag.h"
#include "window_ctl/poller.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_ctl::DragMotionPayload;
using window_ctl::ScreenPoint;
using window_ctl::WindowCtlState;

// --- the poller's passes ---

class PollerPass : public ::testing::Test {
 protected:
  PollerPass() {
    system_ = {
        .now = [this] { return now_; },
        .fullscreen_game_active =
            [this] {
              ++checks_;
              return fullscreen_;
            },
        .broadcast_passthrough = [this](bool active) { broadcasts_.push_back(active); },
        .pet_window_exists = [this] { return pet_exists_; },
        .pointer_geometry = [this] { return geometry_; },
        .set_ignore_cursor =
            [this](bool ignore) {
              requests_.push_back(ignore);
              return deliver_;
            },
    };
    clock_.last_game_check = now_ - 2s;
  }

  std::chrono::milliseconds pass() { return window_ctl::poller_pass(state_, clock_, system_); }

  WindowCtlState state_;
  window_ctl::PollerClock clock_;
  window_ctl::PollerSystem system_;
  Clock::time_point now_{1h};
  bool fullscreen_ = false;
  bool pet_exists_ = true;
  bool deliver_ = true;
  int checks_ = 0;
  // The pointer far from a 420 x 330 window at (1476, 726).
  std::optional<window_ctl::PointerGeometry> geometry_ = window_ctl::PointerGeometry{100, 100, 1476, 726, 420, 330};
  std::vector<bool> broadcasts_;
  std::vector<bool> requests_;
};

TEST_F(PollerPass, TellsTheWindowOnlyOfChanges) {
  EXPECT_EQ(pass(), window_ctl::kSlowPoll);
  EXPECT_EQ(pass(), window_ctl::kSlowPoll);
  EXPECT_EQ(requests_, std::vector<bool>{true});
  EXPECT_TRUE(state_.ignoring_cursor);

  // Over the default rectangle, near the window: the pointer is taken, fast.
  geometry_ = window_ctl::PointerGeometry{1476 + 210, 726 + 165, 1476, 726, 420, 330};
  EXPECT_EQ(pass(), window_ctl::kFastPoll);
  EXPECT_EQ(pass(), window_ctl::kFastPoll);
  EXPECT_EQ(requests_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(state_.ignoring_cursor);
}

TEST_F(PollerPass, ARequestThatCouldNotBeQueuedIsTriedAgain) {
  deliver_ = false;
  pass();
  pass();
  EXPECT_FALSE(state_.ignoring_cursor);
  deliver_ = true;
  pass();
  pass();
  EXPECT_EQ(requests_, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(state_.ignoring_cursor);
}

TEST_F(PollerPass, APressKeepsThePointerAndTheLockLetsEveryClickThrough) {
  state_.pointer_pressed = true;
  EXPECT_EQ(pass(), window_ctl::kFastPoll);
  EXPECT_TRUE(requests_.empty());
  state_.locked = true;
  EXPECT_EQ(pass(), window_ctl::kSlowPoll);
  EXPECT_EQ(requests_, std::vector<bool>{true});
}

TEST_F(PollerPass, TheFirstCheckRunsAtOnceAndAPassThroughEndsPressAndDrag) {
  fullscreen_ = true;
  state_.dragging = true;
  state_.pointer_pressed = true;
  EXPECT_EQ(pass(), window_ctl::kSlowPoll);
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(broadcasts_, std::vector<bool>{true});
  EXPECT_TRUE(state_.passthrough_active);
  EXPECT_FALSE(state_.dragging);
  EXPECT_FALSE(state_.pointer_pressed);
  EXPECT_EQ(requests_, std::vector<bool>{true});

  // The next check waits 500 ms; an unchanged answer is not broadcast again.
  now_ += 499ms;
  pass();
  EXPECT_EQ(checks_, 1);
  now_ += 1ms;
  pass();
  EXPECT_EQ(checks_, 2);
  EXPECT_EQ(broadcasts_, std::vector<bool>{true});

  fullscreen_ = false;
  now_ += 500ms;
  pass();
  EXPECT_EQ(broadcasts_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(state_.passthrough_active);
}

TEST_F(PollerPass, GameSafeOffRunsNoCheckAndEndsAPassThroughOnce) {
  fullscreen_ = true;
  pass();
  state_.game_safe = false;
  now_ += 1s;
  pass();
  pass();
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(broadcasts_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(state_.passthrough_active);
}

TEST_F(PollerPass, GameSafeOffDuringACheckIsNotUndoneByItsAnswer) {
  fullscreen_ = true;
  pass();
  // set_game_safe_mode(false) runs on the main thread while the next check lists the windows.
  system_.fullscreen_game_active = [this] {
    state_.game_safe = false;
    if (state_.passthrough_active.exchange(false)) broadcasts_.push_back(false);
    return true;
  };
  now_ += 1s;
  pass();
  pass();
  EXPECT_EQ(broadcasts_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(state_.passthrough_active);
}

TEST_F(PollerPass, WithoutAPetWindowOnlyTheGameCheckRuns) {
  pet_exists_ = false;
  fullscreen_ = true;
  EXPECT_EQ(pass(), window_ctl::kSlowPoll);
  EXPECT_EQ(broadcasts_, std::vector<bool>{true});
  EXPECT_TRUE(requests_.empty());
}

// --- the drag loop ---

// A scripted drag on a fake clock: the cursor is a function of time since the start.
class DragLoop : public ::testing::Test {
 protected:
  DragLoop() {
    system_ = {
        .now = [this] { return now_; },
        .sleep = [this](std::chrono::milliseconds pause) { now_ += pause_ ? *pause_ : pause; },
        .cursor = [this]() -> std::optional<ScreenPoint> {
          if (!cursor_ok_) return std::nullopt;
          return cursor_(now_ - start_);
        },
        .outer_position = [this]() -> std::optional<ScreenPoint> { return position_; },
        .outer_size = [this]() -> std::optional<host::PhysicalSize> { return size_; },
        .left_button_down = [this] { return button_down_(now_ - start_); },
        .set_position =
            [this](ScreenPoint p) {
              moves_.push_back(p);
              position_ = p;
            },
        .scale_factor = [] { return std::optional<double>(2.0); },
        .emit_motion = [this](const DragMotionPayload& p) { events_.push_back({now_ - start_, p}); },
        .sync_geometry = [this] { ++syncs_; },
    };
  }

  void run(window_ctl::GrabPoint grab = {0.5, 0.5}) {
    const uint64_t generation = window_ctl::start_drag_turn(state_);
    start_ = now_;
    window_ctl::run_drag_loop(state_, generation, grab, system_);
  }

  struct Event {
    Clock::duration at;
    DragMotionPayload payload;
  };

  WindowCtlState state_;
  window_ctl::DragSystem system_;
  Clock::time_point now_{1h};
  Clock::time_point start_;
  std::optional<std::chrono::milliseconds> pause_;
  bool cursor_ok_ = true;
  std::function<ScreenPoint(Clock::duration)> cursor_ = [](Clock::duration) { return ScreenPoint{500, 400}; };
  std::function<bool(Clock::duration)> button_down_ = [](Clock::duration t) { return t < 100ms; };
  std::optional<ScreenPoint> position_ = ScreenPoint{290, 235};
  std::optional<host::PhysicalSize> size_ = host::PhysicalSize{420, 330};
  std::vector<ScreenPoint> moves_;
  std::vector<Event> events_;
  int syncs_ = 0;
};

TEST_F(DragLoop, VelocityIsClampedSmoothedAndSentAtLeastSixteenMillisecondsApart) {
  pause_ = 10ms;
  // 42 pixels right every 10 ms over a 420-pixel-wide window: 10 widths a second, clamped to 8.
  cursor_ = [](Clock::duration t) { return ScreenPoint{static_cast<int32_t>(500 + 42 * (t / 10ms)), 400}; };
  button_down_ = [](Clock::duration t) { return t < 60ms; };
  run();
  ASSERT_GE(events_.size(), 3u);
  // Passes at 0, 10, 20, ... ms; the first is 20 ms after the start's event, then every other pass.
  EXPECT_EQ(events_[0].at, 20ms);
  EXPECT_EQ(events_[1].at, 40ms);
  EXPECT_EQ(events_[2].at, 60ms);
  // After the passes at 10 and 20 ms: 3.6, then 0.55 x 3.6 + 3.6.
  EXPECT_DOUBLE_EQ(events_[0].payload.vx, 5.58);
  EXPECT_EQ(events_[0].payload.vy, 0);
  for (size_t i = 1; i < events_.size(); ++i) EXPECT_GE(events_[i].at - events_[i - 1].at, 16ms);
  EXPECT_FALSE(events_.back().payload.dragging);
  EXPECT_EQ(events_.back().payload.vx, 0);
  EXPECT_EQ(syncs_, 1);
  EXPECT_FALSE(state_.dragging);
  EXPECT_FALSE(state_.pointer_pressed);
}

TEST_F(DragLoop, FirstSmoothedValueAndAShortPauseCountedAsFourMilliseconds) {
  pause_ = 1ms;
  size_ = host::PhysicalSize{1000, 330};
  // One pixel left and two down per millisecond over a window 1000 wide.
  cursor_ = [](Clock::duration t) {
    const auto ms = static_cast<int32_t>(t / 1ms);
    return ScreenPoint{500 - ms, 400 + 2 * ms};
  };
  button_down_ = [](Clock::duration t) { return t < 18ms; };
  run();
  // The first event at 16 ms, after 16 measured steps of 1 ms each counted as 4 ms:
  // v = -0.25 and 0.5 widths a second, smoothed from 0 over 16 steps.
  ASSERT_GE(events_.size(), 2u);
  const double kept = std::pow(0.55, 16);
  EXPECT_NEAR(events_[0].payload.vx, std::round(-0.25 * (1 - kept) * 1000) / 1000, 1e-12);
  EXPECT_NEAR(events_[0].payload.vy, std::round(0.5 * (1 - kept) * 1000) / 1000, 1e-12);
}

TEST_F(DragLoop, MovesOnlyWhenTheRoundedPositionChangesAndRecordsTheGeometry) {
  cursor_ = [](Clock::duration t) { return ScreenPoint{t < 24ms ? 500 : 600, 400}; };
  button_down_ = [](Clock::duration t) { return t < 40ms; };
  run();
  // The grab point is the middle: the window's start position already matches it.
  ASSERT_EQ(moves_.size(), 1u);
  EXPECT_EQ(moves_[0], (ScreenPoint{390, 235}));
  auto geom = state_.geom.copy();
  ASSERT_TRUE(geom && *geom);
  EXPECT_EQ((*geom)->x, 195);
  EXPECT_EQ((*geom)->y, 117.5);
  EXPECT_EQ((*geom)->width, 210);
  EXPECT_EQ((*geom)->scale, 2.0);
}

TEST_F(DragLoop, AGrabPointAtTheCornerIsKeptTwoPercentInside) {
  position_.reset();
  button_down_ = [](Clock::duration) { return false; };
  run({0, 1});
  ASSERT_FALSE(moves_.empty());
  EXPECT_EQ(moves_[0], (ScreenPoint{500 - 8, 400 - 323}));
}

TEST_F(DragLoop, AButtonUpWithinTheGraceKeepsTheLoopUntilThirtySixMilliseconds) {
  button_down_ = [](Clock::duration) { return false; };
  run();
  // Passes at 0, 8, 16, 24 and 32 ms; the test at 40 ms ends it.
  EXPECT_EQ(now_ - start_, 40ms);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].at, 16ms);
  EXPECT_EQ(events_[1].at, 32ms);
  EXPECT_FALSE(events_[2].payload.dragging);
}

TEST_F(DragLoop, FailedQueriesMoveNothingAndSendNothingUntilTheEnd) {
  cursor_ok_ = false;
  button_down_ = [](Clock::duration t) { return t < 50ms; };
  run();
  EXPECT_TRUE(moves_.empty());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_FALSE(events_[0].payload.dragging);
  EXPECT_EQ(syncs_, 1);
}

TEST_F(DragLoop, EndedByThePageOrTheLockWithTheLastEvent) {
  for (const char* how : {"end_pet_drag", "lock"}) {
    events_.clear();
    button_down_ = [](Clock::duration) { return true; };
    system_.sleep = [this, how](std::chrono::milliseconds pause) {
      now_ += pause;
      if (now_ - start_ < 24ms) return;
      if (std::string(how) == "lock")
        state_.locked = true;
      else
        state_.dragging = false;
    };
    run();
    ASSERT_FALSE(events_.empty()) << how;
    EXPECT_FALSE(events_.back().payload.dragging) << how;
    EXPECT_EQ(events_.back().at, 24ms) << how;
    EXPECT_FALSE(state_.dragging) << how;
    EXPECT_FALSE(state_.pointer_pressed) << how;
    state_.locked = false;
  }
}

TEST_F(DragLoop, ANewerDragMakesTheOldLoopEndSilentlyAndKeepsItsFlags) {
  button_down_ = [](Clock::duration) { return true; };
  uint64_t newer = 0;
  system_.sleep = [this, &newer](std::chrono::milliseconds pause) {
    now_ += pause;
    if (now_ - start_ >= 16ms && newer == 0) newer = window_ctl::start_drag_turn(state_);
  };
  run();
  EXPECT_EQ(syncs_, 0);
  for (const auto& e : events_) EXPECT_TRUE(e.payload.dragging);
  EXPECT_TRUE(state_.dragging);
  EXPECT_TRUE(state_.pointer_pressed);
  EXPECT_EQ(state_.drag_generation, newer);
}

// In a Wayland session X may hear of the pointer's last place only with the release (mutter 48
// drops a motion that leaves the pointer where it was in the window under it): a drag that the
// release or the page ends places the window once more, one the lock, the pass-through or a newer
// drag ends does not.
TEST_F(DragLoop, TheReleaseOrThePageEndingTheDragPlacesTheWindowWhereThePointerWasReleased) {
  struct Case {
    const char* ending;
    bool placed;
  };
  for (const auto& [ending, placed] : {Case{"release", true}, Case{"page", true}, Case{"lock", false},
                                       Case{"pass-through", false}, Case{"newer drag", false}}) {
    state_.locked = false;
    state_.passthrough_active = false;
    state_.dragging = false;
    moves_.clear();
    position_ = ScreenPoint{290, 235};
    const std::string how = ending;
    // Until the end X has the pointer one motion behind; the end tells where it is.
    bool ended = false;
    cursor_ = [&ended](Clock::duration) { return ended ? ScreenPoint{530, 420} : ScreenPoint{510, 400}; };
    button_down_ = [&ended, how](Clock::duration) { return !(ended && how == "release"); };
    system_.sleep = [this, &ended, how](std::chrono::milliseconds pause) {
      now_ += pause;
      if (now_ - start_ < 24ms || ended) return;
      ended = true;
      if (how == "page") state_.dragging = false;
      if (how == "lock") state_.locked = true;
      if (how == "pass-through") {
        state_.passthrough_active = true;
        state_.dragging = false;
      }
      if (how == "newer drag") window_ctl::start_drag_turn(state_);
    };
    run();
    const std::vector<ScreenPoint> held{{510 - 210, 400 - 165}};
    const std::vector<ScreenPoint> released{{510 - 210, 400 - 165}, {530 - 210, 420 - 165}};
    EXPECT_EQ(moves_, placed ? released : held) << how;
  }
}

TEST(DragTurn, OnlyTheCurrentDragClearsTheFlags) {
  WindowCtlState state;
  const uint64_t first = window_ctl::start_drag_turn(state);
  const uint64_t second = window_ctl::start_drag_turn(state);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_FALSE(window_ctl::end_drag_turn(state, first));
  EXPECT_TRUE(state.dragging);
  EXPECT_TRUE(window_ctl::end_drag_turn(state, second));
  EXPECT_FALSE(state.dragging);
  EXPECT_FALSE(state.pointer_pressed);
}

TEST(DragTurn, GrabFractionsAndPayload) {
  EXPECT_EQ(window_ctl::clamp_grab(0), 0.02);
  EXPECT_EQ(window_ctl::clamp_grab(1), 0.98);
  EXPECT_EQ(window_ctl::clamp_grab(0.3), 0.3);
  EXPECT_EQ(window_ctl::clamp_grab(std::numeric_limits<double>::quiet_NaN()), 0.5);
  EXPECT_EQ(window_ctl::clamp_grab(-std::numeric_limits<double>::infinity()), 0.5);
  EXPECT_EQ(window_ctl::to_json({true, 1.25, -0.5}).dump(), R"({"dragging":true,"vx":1.25,"vy":-0.5})");
  EXPECT_EQ(window_ctl::to_json({false, 0, 0}).dump(), R"({"dragging":false,"vx":0.0,"vy":0.0})");
}

}  // namespace
