// The pet window's input shape in a Wayland session: the window takes the pointer where the page's
// hit rectangles lie, all of it during a press or drag, none of it under the lock or the game
// pass-through.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk_display.h"
#include "host/window.h"
#include "window_ctl/input_shape.h"
#include "window_ctl/poller.h"
#include "window_ctl/window_ctl.h"
#include "x_input_shape.h"

namespace {

using namespace std::chrono_literals;
using host::PhysicalBox;
using window_ctl::HitRect;
using window_ctl::InputShape;
using Kind = InputShape::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InputShapeBoxes, EachRectangleTakesEveryPixelItsEdgesPassThroughCutToTheWindow) {
  struct Case {
    const char* what;
    std::vector<HitRect> rects;
    std::vector<PhysicalBox> boxes;
  };
  const std::vector<Case> cases = {
      {"the left half, its right edge's pixel column included", {{0, 0, 0.5, 1}}, {{0, 0, 211, 330}}},
      {"edges between pixels take the pixels they pass through",
       {{0.14, 0.12, 0.72, 0.8}},
       {{58, 39, 362 - 58, 304 - 39}}},
      {"two rectangles stay two", {{0, 0, 0.1, 0.1}, {0.5, 0.5, 0.1, 0.1}}, {{0, 0, 43, 34}, {210, 165, 43, 34}}},
      {"past the window's edges: cut to the window", {{-0.5, -2, 1, 2.5}, {0.9, 0.9, 5, 5}}, {{0, 0, 211, 166}, {378, 297, 42, 33}}},
      {"wholly outside: nothing", {{1.5, 0, 0.2, 0.2}, {0, -3, 1, 1}}, {}},
      {"negative sizes: nothing", {{0.5, 0.5, -0.2, 0.2}, {0.5, 0.5, 0.2, -0.2}}, {}},
      {"not finite: left out, the others kept",
       {{kNaN, 0, 0.1, 0.1}, {0, kInf, 0.1, 0.1}, {0, 0, kNaN, 0.1}, {0, 0, 0.1, -kInf}, {0.2, 0.2, 0.1, 0.1}},
       {{84, 66, 43, 34}}},
      {"huge values meet the window's edges", {{-1e300, -1e300, 1e308, 1e308}}, {{0, 0, 420, 330}}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_ctl::hit_boxes(c.rects, 420, 330), c.boxes) << c.what;
}

TEST(InputShapeBoxes, HundredsOfRectanglesBecomeTheOneAroundThemAll) {
  std::vector<HitRect> many;
  for (int i = 0; i < 300; ++i) many.push_back({0.1 + 0.002 * i, 0.2, 0.001, 0.45});
  const auto boxes = window_ctl::hit_boxes(many, 420, 330);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (PhysicalBox{42, 66, 294 - 42, 215 - 66}));
  // As many as the shape takes stay as they are.
  many.resize(window_ctl::kMaxShapeBoxes);
  EXPECT_EQ(window_ctl::hit_boxes(many, 420, 330).size(), window_ctl::kMaxShapeBoxes);
}

TEST(InputShapeBoxes, AWindowWithoutPixelsHasNone) {
  EXPECT_TRUE(window_ctl::hit_boxes({{0, 0, 1, 1}}, 0, 330).empty());
  EXPECT_TRUE(window_ctl::hit_boxes({{0, 0, 1, 1}}, 420, 0).empty());
}

TEST(InputShapeDecision, TheRulesOfTheHitTestWithTheRectanglesInPlaceOfThePointer) {
  const std::vector<HitRect> rects{{0, 0, 0.5, 1}, {kNaN, 0, 1, 1}};
  const std::vector<HitRect> finite{{0, 0, 0.5, 1}};
  struct Case {
    window_ctl::PassFlags flags;
    InputShape shape;
  };
  const std::vector<Case> cases = {
      {{.dragging = false, .forced = false, .pointer_pressed = false}, {Kind::HitRects, finite}},
      {{.dragging = false, .forced = false, .pointer_pressed = true}, {Kind::Whole, {}}},
      {{.dragging = true, .forced = false, .pointer_pressed = false}, {Kind::Whole, {}}},
      {{.dragging = false, .forced = true, .pointer_pressed = false}, {Kind::Nothing, {}}},
      {{.dragging = false, .forced = true, .pointer_pressed = true}, {Kind::Nothing, {}}},
      {{.dragging = true, .forced = true, .pointer_pressed = true}, {Kind::Nothing, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_ctl::decide_input_shape(c.flags, rects), c.shape)
        << c.flags.dragging << c.flags.forced << c.flags.pointer_pressed;
  }
  EXPECT_EQ(window_ctl::decide_input_shape({}, {}), (InputShape{Kind::HitRects, {}}));
}

// --- the poller's passes in a Wayland session ---

class ShapePass : public ::testing::Test {
 protected:
  ShapePass() {
    system_ = {
        .now = [this] { return now_; },
        .fullscreen_game_active = [this] { return fullscreen_; },
        .broadcast_passthrough = [this](bool active) { broadcasts_.push_back(active); },
        .pet_window_exists = [] { return true; },
        .pointer_geometry = [] { return std::nullopt; },
        .set_ignore_cursor = [](bool) -> bool { ADD_FAILURE() << "the all-or-nothing request in a Wayland session"; return true; },
        .set_input_shape =
            [this](const InputShape& shape) {
              requests_.push_back(shape);
              return deliver_;
            },
    };
    clock_.last_game_check = now_ - 2s;
    state_.hit_rects.set({{0, 0, 0.5, 1}});
  }

  std::chrono::milliseconds pass() { return window_ctl::shape_pass(state_, clock_, system_); }
  Kind last() const { return requests_.empty() ? Kind::Whole : requests_.back().kind; }

  window_ctl::WindowCtlState state_;
  window_ctl::PollerClock clock_;
  window_ctl::PollerSystem system_;
  std::chrono::steady_clock::time_point now_{1h};
  bool fullscreen_ = false;
  bool deliver_ = true;
  std::vector<bool> broadcasts_;
  std::vector<InputShape> requests_;
};

TEST_F(ShapePass, TheHitRectanglesAreTheShapeAndTheWindowHearsOnlyOfChanges) {
  EXPECT_EQ(pass(), window_ctl::kSlowPoll);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0], (InputShape{Kind::HitRects, {{0, 0, 0.5, 1}}}));
  pass();
  EXPECT_EQ(requests_.size(), 1u);
  state_.hit_rects.set({{0.5, 0, 0.5, 1}});
  pass();
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].rects, (std::vector<HitRect>{{0.5, 0, 0.5, 1}}));
  EXPECT_FALSE(state_.ignoring_cursor);
}

TEST_F(ShapePass, APressOrDragTakesEveryClickAndTheLockOrPassThroughNone) {
  pass();
  state_.pointer_pressed = true;
  pass();
  EXPECT_EQ(last(), Kind::Whole);
  state_.pointer_pressed = false;
  state_.dragging = true;
  pass();
  EXPECT_EQ(requests_.size(), 2u) << "still the whole window";
  state_.locked = true;
  pass();
  EXPECT_EQ(last(), Kind::Nothing);
  EXPECT_TRUE(state_.ignoring_cursor);
  state_.locked = false;
  state_.dragging = false;
  pass();
  EXPECT_EQ(last(), Kind::HitRects);
  EXPECT_FALSE(state_.ignoring_cursor);
  // A full-screen application: the pass-through starts and lets every click through.
  fullscreen_ = true;
  now_ += 1s;
  pass();
  EXPECT_EQ(broadcasts_, std::vector<bool>{true});
  EXPECT_EQ(last(), Kind::Nothing);
  // An empty list, or a lock no one can take, lets every click through but for a press.
  fullscreen_ = false;
  now_ += 1s;
  state_.hit_rects.set({});
  pass();
  EXPECT_EQ(requests_.back(), (InputShape{Kind::HitRects, {}}));
}

TEST_F(ShapePass, AChangeMadeOutsideThePollerOrANewSizeMakesItSetItsShapeAgain) {
  pass();
  ASSERT_EQ(requests_.size(), 1u);
  // A press and its release between two passes left the window whole.
  window_ctl::note_shape_override(state_);
  pass();
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1], requests_[0]);
  pass();
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(ShapePass, ARequestThatCouldNotBeQueuedIsTriedAgain) {
  deliver_ = false;
  pass();
  pass();
  EXPECT_EQ(requests_.size(), 2u);
  deliver_ = true;
  pass();
  pass();
  EXPECT_EQ(requests_.size(), 3u);
}

// --- the window's own input shape, on an X server ---

class WindowInputShape : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display()) << "no X display for GTK: Xvfb could not be started";
    config::WindowDef def;
    def.label = "pet";
    def.inner_size = {420, 330};
    def.decorations = false;
    window_ = std::make_unique<host::Window>(def, WEBKIT_WEB_VIEW(webkit_web_view_new()));
  }
  void TearDown() override { window_.reset(); }

  std::vector<PhysicalBox> input_shape() {
    return testing_x11::input_shape(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), window_->xid());
  }

  std::unique_ptr<host::Window> window_;
};

TEST_F(WindowInputShape, HitRectanglesNothingAndTheWholeWindow) {
  window_ctl::apply_input_shape(*window_, {Kind::HitRects, {{0, 0, 0.5, 1}, {0.75, 0.5, 0.25, 0.5}}});
  EXPECT_EQ(input_shape(), (std::vector<PhysicalBox>{{0, 0, 211, 165}, {0, 165, 211, 165}, {315, 165, 105, 165}}))
      << "as X bands them";
  window_ctl::apply_input_shape(*window_, {Kind::Nothing, {}});
  EXPECT_TRUE(input_shape().empty());
  window_ctl::apply_input_shape(*window_, {Kind::HitRects, {}});
  EXPECT_TRUE(input_shape().empty());
  window_ctl::apply_input_shape(*window_, {Kind::Whole, {}});
  EXPECT_EQ(input_shape(), (std::vector<PhysicalBox>{{0, 0, 420, 330}}));
  // Bad rectangles leave a valid shape.
  window_ctl::apply_input_shape(*window_, {Kind::HitRects, {{kNaN, kNaN, 1, 1}, {-5, -5, 100, 100}}});
  EXPECT_EQ(input_shape(), (std::vector<PhysicalBox>{{0, 0, 420, 330}}));
}

}  // namespace
