#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "window_ctl/geometry.h"
#include "window_ctl/hit_rects.h"
#include "window_ctl/poller.h"
#include "window_ctl/window_ctl.h"

namespace platform {
void PrintTo(const PixelRect& r, std::ostream* out) { *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }
}  // namespace platform

namespace {

using host::Monitor;
using host::PhysicalPosition;
using host::PhysicalSize;
using window_ctl::HitRect;
using window_ctl::PetWindowGeom;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const Monitor kFullHd{{0, 0}, {1920, 1080}, 1.0};

TEST(PetScale, SizeIsClampedAndRoundedToWholePoints) {
  struct Case {
    double scale;
    double width, height;
  } cases[] = {
      {1.0, 420, 330}, {1.15, 483, 379}, {0.55, 231, 182}, {2.5, 840, 660}, {0.3, 210, 165}, {1.5, 630, 495},
  };
  for (const auto& c : cases) {
    auto plan = window_ctl::plan_corner_anchored_scale({10, 20}, {420, 330}, std::nullopt, 1.0, c.scale);
    EXPECT_EQ(plan.width, c.width) << c.scale;
    EXPECT_EQ(plan.height, c.height) << c.scale;
    // Without a monitor the window goes back to where it was.
    EXPECT_EQ(plan.position.x, 10);
    EXPECT_EQ(plan.position.y, 20);
  }
}

TEST(PetScale, KeepsTheEdgesAwayFromTheMonitorCentreAndStaysOnTheMonitorWhenItFits) {
  struct Case {
    const char* what;
    PhysicalPosition at;
    PhysicalSize size;
    Monitor monitor;
    double factor;
    double scale;
    PhysicalPosition expected;
  } cases[] = {
      {"bottom-right corner keeps right and bottom", {1476, 726}, {420, 330}, kFullHd, 1, 1.5, {1266, 561}},
      {"top-left quarter keeps left and top", {100, 100}, {420, 330}, kFullHd, 1, 1.5, {100, 100}},
      {"left and below keeps left and bottom", {100, 700}, {420, 330}, kFullHd, 1, 1.5, {100, 535}},
      {"right and above keeps right and top", {1400, 50}, {420, 330}, kFullHd, 1, 1.5, {1190, 50}},
      {"centre on the monitor's centre keeps right and bottom", {750, 375}, {420, 330}, kFullHd, 1, 1.5, {540, 210}},
      {"shrinking at the centre keeps right and bottom", {750, 375}, {420, 330}, kFullHd, 1, 0.5, {960, 540}},
      {"pushed back onto the monitor", {1700, 900}, {420, 330}, kFullHd, 1, 1.5, {1290, 585}},
      {"pushed back from the top-left", {-60, -40}, {420, 330}, kFullHd, 1, 1.5, {0, 0}},
      {"wider than the monitor: no horizontal clamp, vertical clamp kept",
       {300, -50}, {420, 330}, {{0, 0}, {600, 1080}, 1}, 1, 2.0, {-120, 0}},
      {"second monitor to the right", {2756, 670}, {420, 330}, {{1920, 0}, {1280, 1024}, 1}, 1, 1.5, {2546, 505}},
      {"scale factor 2 in physical pixels", {2952, 1452}, {840, 660}, {{0, 0}, {3840, 2160}, 2}, 2, 1.5, {2532, 1122}},
  };
  for (const auto& c : cases) {
    auto plan = window_ctl::plan_corner_anchored_scale(c.at, c.size, c.monitor, c.factor, c.scale);
    EXPECT_EQ(plan.position.x, c.expected.x) << c.what;
    EXPECT_EQ(plan.position.y, c.expected.y) << c.what;
  }
}

TEST(PetPlacement, SitsTwentyFourPointsInFromTheBottomRightCorner) {
  EXPECT_EQ(window_ctl::corner_margin(1.0), 24);
  EXPECT_EQ(window_ctl::corner_margin(1.5), 36);
  EXPECT_EQ(window_ctl::corner_margin(2.0), 48);
  EXPECT_EQ(window_ctl::corner_margin(1.25), 30);
  EXPECT_EQ(window_ctl::corner_margin(kNaN), 0);
  EXPECT_EQ(window_ctl::corner_margin(1e300), std::numeric_limits<int32_t>::max());

  auto p = window_ctl::bottom_right_position(kFullHd, {420, 330});
  EXPECT_EQ(p.x, 1476);
  EXPECT_EQ(p.y, 726);
  p = window_ctl::bottom_right_position({{1920, -200}, {1280, 1024}, 1.5}, {630, 495});
  EXPECT_EQ(p.x, 1920 + 1280 - 630 - 36);
  EXPECT_EQ(p.y, -200 + 1024 - 495 - 36);
  p = window_ctl::bottom_right_position({{0, 0}, {3840, 2160}, 2.0}, {840, 660});
  EXPECT_EQ(p.x, 3840 - 840 - 48);
  EXPECT_EQ(p.y, 2160 - 660 - 48);
}

TEST(PetPlacement, TheMonitorAWindowIsOnIsTheOneItOverlapsMostElseTheNearest) {
  const std::vector<Monitor> monitors = {kFullHd, {{1920, 0}, {1280, 1024}, 1.0}, {{0, 1080}, {1920, 1080}, 1.0}};
  struct Case {
    const char* what;
    PhysicalPosition at;
    size_t expected;
  } cases[] = {
      {"wholly on the first", {1476, 726}, 0},
      {"across the first two, more on the second", {1800, 100}, 1},
      {"across the first two, more on the first", {1600, 100}, 0},
      {"right of every monitor, nearest the second", {3300, 200}, 1},
      {"below every monitor, nearest the third", {100, 2400}, 2},
      {"left of every monitor, nearest the first", {-900, 300}, 0},
  };
  for (const auto& c : cases) {
    const auto found = window_ctl::monitor_of(c.at, {420, 330}, monitors);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->position.x, monitors[c.expected].position.x) << c.what;
    EXPECT_EQ(found->position.y, monitors[c.expected].position.y) << c.what;
  }
  EXPECT_FALSE(window_ctl::monitor_of({0, 0}, {420, 330}, {}));
}

// A pet goes back to its corner only when a change of the monitors takes it out of reach.
TEST(PetReach, AChangeOfMonitorsThatTakesThePetOutOfReachSendsItBack) {
  using platform::PixelRect;
  const PixelRect left{0, 0, 1920, 1080}, right{1920, 0, 1920, 1080}, whole{0, 0, 3840, 1080};
  const PixelRect left_small{0, 0, 1600, 900};
  // The pet's own rectangles: its body in the middle of the window.
  const std::vector<HitRect> body = {{0.3, 0.2, 0.4, 0.6}, {0.2, 0.7, 0.6, 0.2}};
  struct Case {
    const char* what;
    PixelRect window;
    std::vector<HitRect> rects;
    std::vector<PixelRect> before, after;
    bool expected;
  } cases[] = {
      {"on the first monitor, the second removed", {1476, 726, 420, 330}, body, {left, right}, {left}, false},
      {"on the second monitor, the second removed", {3396, 726, 420, 330}, body, {left, right}, {left}, true},
      {"on the second, the screen shrunk with it", {3396, 726, 420, 330}, body, {whole}, {left}, true},
      {"across both, a third added", {1700, 300, 420, 330}, body, {left, right}, {left, right, {3840, 0, 800, 600}}, false},
      {"across both, the second removed", {1700, 300, 420, 330}, body, {left, right}, {left}, true},
      {"in the corner, the monitor made smaller", {1476, 726, 420, 330}, body, {left}, {left_small}, true},
      {"in the top-left, the monitor made smaller", {100, 100, 420, 330}, body, {left}, {left_small}, false},
      {"half off the right edge on purpose, another monitor removed", {1700, 300, 420, 330}, body,
       {left, {0, 1080, 1920, 1080}}, {left}, false},
      {"half off on purpose, its monitor shrunk under it", {1700, 300, 420, 330}, body, {left}, {left_small}, true},
      {"wholly off already: brought back all the same", {2500, 300, 420, 330}, body, {left}, {left_small}, true},
      {"only the transparent margin left on the monitor", {1880, 726, 420, 330}, body, {left, right}, {left}, true},
      {"only the transparent margin off the monitor", {-40, 300, 420, 330}, body, {left}, {left_small}, false},
      {"no rectangles: the whole window counts", {1700, 300, 420, 330}, {}, {left, right}, {left}, true},
      {"rectangles beyond the window are cut to it", {100, 100, 420, 330}, {{-1, -1, 3, 3}}, {left}, {left_small}, false},
      {"monitors unchanged", {3396, 726, 420, 330}, body, {left, right}, {left, right}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_ctl::out_of_reach_after(c.window, c.rects, c.before, c.after), c.expected) << c.what;
}

TEST(PetReach, TheHitAreaOnTheMonitorsCountsEachPixelOnce) {
  using platform::PixelRect;
  // Two rectangles that overlap, over two monitors that meet under them.
  const std::vector<HitRect> rects = {{0, 0, 0.5, 1}, {0.25, 0, 0.5, 0.5}};
  const PixelRect window{900, 0, 200, 100};
  EXPECT_EQ(window_ctl::hit_area_on(window, rects, {{0, 0, 1000, 1080}, {1000, 0, 1000, 1080}}), 100 * 100 + 50 * 50);
  EXPECT_EQ(window_ctl::hit_area_on(window, rects, {{0, 0, 1000, 1080}}), 100 * 100);
  EXPECT_EQ(window_ctl::hit_area_on(window, rects, {{0, 0, 1000, 1080}, {0, 0, 1000, 1080}}), 100 * 100);
  EXPECT_EQ(window_ctl::hit_area_on(window, rects, {}), 0);
}

// A change of the display's scale places the window as a pet scale of its own would; a pet in its
// corner stays there, the new scale's margin in.
TEST(DisplayScale, TheWindowFollowsTheNewScaleFromWhereItLay) {
  using platform::PixelRect;
  const PixelRect full_hd{0, 0, 1920, 1080}, narrow{0, 0, 600, 1080}, sxga{0, 0, 1280, 1024};
  struct Case {
    const char* what;
    double from, to;
    PixelRect window;
    std::optional<PixelRect> monitor;
    PixelRect expected;
  } cases[] = {
      {"in the corner, 2 to 1", 2, 1, {1032, 372, 840, 660}, full_hd, {1476, 726, 420, 330}},
      {"in the corner, 1 to 2", 1, 2, {1476, 726, 420, 330}, full_hd, {1032, 372, 840, 660}},
      {"in the corner, 1 to 1.5", 1, 1.5, {1476, 726, 420, 330}, full_hd, {1254, 549, 630, 495}},
      {"in the corner two pixels off", 2, 1, {1030, 374, 840, 660}, full_hd, {1476, 726, 420, 330}},
      {"three pixels off the corner keeps its right and bottom edges", 2, 1, {1029, 372, 840, 660}, full_hd,
       {1449, 702, 420, 330}},
      {"in the corner of a second monitor", 1, 2, {2756, 670, 420, 330}, PixelRect{1920, 0, 1280, 1024},
       {2312, 316, 840, 660}},
      {"bottom-right quarter keeps right and bottom, 1 to 2", 1, 2, {1376, 626, 420, 330}, full_hd,
       {956, 296, 840, 660}},
      {"bottom-right quarter keeps right and bottom, 2 to 1", 2, 1, {956, 296, 840, 660}, full_hd,
       {1376, 626, 420, 330}},
      {"top-left quarter keeps left and top, 1 to 2", 1, 2, {476, 226, 420, 330}, full_hd, {476, 226, 840, 660}},
      {"top-left quarter keeps left and top, 2 to 1", 2, 1, {100, 100, 840, 660}, full_hd, {100, 100, 420, 330}},
      {"left of the centre and below it keeps left and bottom", 2, 1, {476, 226, 840, 660}, full_hd,
       {476, 556, 420, 330}},
      {"centre on the monitor's centre keeps right and bottom, 1 to 2", 1, 2, {750, 375, 420, 330}, full_hd,
       {330, 45, 840, 660}},
      {"centre on the monitor's centre keeps right and bottom, 2 to 1", 2, 1, {540, 210, 840, 660}, full_hd,
       {960, 540, 420, 330}},
      {"grown past the monitor's edges: kept on it", 1, 3, {700, 100, 420, 330}, sxga, {0, 34, 1260, 990}},
      {"wider than the monitor: not clamped across, clamped down", 1, 2, {100, 500, 420, 330}, narrow,
       {-320, 170, 840, 660}},
      {"wider than the monitor in its corner: the margin kept", 1, 2, {156, 726, 420, 330}, narrow,
       {-288, 372, 840, 660}},
      {"no monitor: the top-left corner kept", 2, 1, {100, 200, 840, 660}, std::nullopt, {100, 200, 420, 330}},
      {"an old scale of NaN counts as 1", kNaN, 2, {1476, 726, 420, 330}, full_hd, {1032, 372, 840, 660}},
      {"a new scale of zero counts as 1", 2, 0, {1032, 372, 840, 660}, full_hd, {1476, 726, 420, 330}},
      {"a new scale of infinity counts as 1", 2, kInf, {1032, 372, 840, 660}, full_hd, {1476, 726, 420, 330}},
      {"NaN to zero: both 1, nothing moves", kNaN, 0, {-500, -500, 420, 330}, full_hd, {-500, -500, 420, 330}},
      {"an unchanged scale leaves even a window off the monitor", 2, 2, {-500, 900, 840, 660}, full_hd,
       {-500, 900, 840, 660}},
  };
  for (const auto& c : cases) {
    const PixelRect got = window_ctl::rect_after_display_scale(c.window, c.from, c.to, c.monitor);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A change of the monitors that leaves the window across the border of two pulls it onto one.
TEST(PetReach, AWindowLeftAcrossTwoMonitorsIsPulledOntoTheOneHoldingMostOfIt) {
  using platform::PixelRect;
  const PixelRect left{0, 0, 1920, 1080}, right{1920, 0, 1920, 1080}, whole{0, 0, 3840, 1080};
  const PixelRect top{0, 0, 1920, 1080}, bottom{0, 1080, 1920, 1080};
  struct Case {
    const char* what;
    PixelRect window;
    std::vector<PixelRect> before, after;
    std::optional<PixelRect> expected;
  } cases[] = {
      {"a monitor added back beside it, most on the first", {1542, 726, 420, 330}, {left}, {left, right},
       PixelRect{1500, 726, 420, 330}},
      {"a monitor added back under most of it", {1878, 626, 420, 330}, {left}, {left, right},
       PixelRect{1920, 626, 420, 330}},
      {"one screen split in two under it", {1650, 300, 420, 330}, {whole}, {left, right}, PixelRect{1500, 300, 420, 330}},
      {"a tie goes to the monitor listed first", {1710, 300, 420, 330}, {whole}, {left, right},
       PixelRect{1500, 300, 420, 330}},
      {"across monitors above one another", {500, 900, 420, 330}, {{0, 0, 1920, 2160}}, {top, bottom},
       PixelRect{500, 750, 420, 330}},
      {"already across the two before: left where it was put", {1700, 300, 420, 330}, {left, right},
       {left, right, {3840, 0, 800, 600}}, std::nullopt},
      {"wholly on one monitor", {1476, 726, 420, 330}, {left}, {left, right}, std::nullopt},
      {"partly off the one monitor it touches", {1800, 300, 420, 330}, {left, right}, {left}, std::nullopt},
      {"wholly on one of two mirrored monitors", {100, 100, 420, 330}, {left}, {left, left}, std::nullopt},
      {"larger than the monitor holding most of it", {1000, 0, 2000, 300}, {whole}, {left, right}, std::nullopt},
      {"no monitors", {1542, 726, 420, 330}, {left}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = window_ctl::pulled_onto_one_monitor(c.window, c.before, c.after);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(PetReach, MonitorsAreCutToTheScreenAndThoseOutsideItLeftOut) {
  using platform::PixelRect;
  const PixelRect screen{0, 0, 1920, 1080};
  const PixelRect left{0, 0, 1920, 1080}, right{1920, 0, 1920, 1080};
  using List = std::vector<PixelRect>;
  EXPECT_EQ(window_ctl::monitors_on_screen({left, right}, screen), List{left});
  EXPECT_EQ(window_ctl::monitors_on_screen({{0, 0, 3840, 1080}}, screen), List{screen});
  EXPECT_EQ(window_ctl::monitors_on_screen({{1000, -100, 1920, 1080}}, screen), (List{{1000, 0, 920, 980}}));
  EXPECT_EQ(window_ctl::monitors_on_screen({right}, screen), List{screen});
  EXPECT_EQ(window_ctl::monitors_on_screen({}, screen), List{screen});
  EXPECT_EQ(window_ctl::monitors_on_screen({left, right}, {0, 0, 3840, 1080}), (List{left, right}));
}

TEST(PetGeometry, DividesByAUsableScaleFactorAndCountsAZeroSizeAsOnePixel) {
  struct Case {
    double factor;
    double expected_scale;
  } cases[] = {{2.0, 2.0}, {1.5, 1.5}, {0.11, 0.11}, {0.1, 1.0}, {0.05, 1.0}, {0, 1.0}, {-2, 1.0}, {kInf, 1.0}, {kNaN, 1.0}};
  for (const auto& c : cases) {
    PetWindowGeom g = window_ctl::logical_geom(300, -150, 840, 660, c.factor);
    EXPECT_EQ(g.scale, c.expected_scale) << c.factor;
    EXPECT_DOUBLE_EQ(g.x, 300 / c.expected_scale) << c.factor;
    EXPECT_DOUBLE_EQ(g.y, -150 / c.expected_scale) << c.factor;
    EXPECT_DOUBLE_EQ(g.width, 840 / c.expected_scale) << c.factor;
    EXPECT_DOUBLE_EQ(g.height, 660 / c.expected_scale) << c.factor;
    EXPECT_TRUE(g.logical);
  }
  PetWindowGeom empty = window_ctl::logical_geom(0, 0, 0, 0, 2.0);
  EXPECT_EQ(empty.width, 0.5);
  EXPECT_EQ(empty.height, 0.5);
  // The record gives back the physical rectangle it was written from.
  for (double factor : {1.0, 1.5, 2.0, 3.0}) {
    const platform::PixelRect rect{1033, -373, 841, 661};
    EXPECT_EQ(window_ctl::physical_rect(window_ctl::logical_geom(rect.x, rect.y, rect.width, rect.height, factor)), rect)
        << factor;
  }
}

TEST(PetGeometry, AnUnusableLockIsNeitherWrittenNorRead) {
  util::Guarded<std::optional<PetWindowGeom>> geom;
  window_ctl::update_pet_geom_raw(geom, 10, 20, 420, 330, 1.0);
  ASSERT_TRUE(geom.copy().has_value());
  EXPECT_EQ((*geom.copy())->x, 10);
  EXPECT_THROW(geom.with([](std::optional<PetWindowGeom>&) -> int { throw std::runtime_error("writer failed"); }),
               std::runtime_error);
  window_ctl::update_pet_geom_raw(geom, 50, 60, 420, 330, 1.0);
  EXPECT_FALSE(geom.copy().has_value());
}

TEST(CollectionBehaviour, JoinsAllSpacesStationaryAndFullScreenAuxiliaryKeepingOtherBits) {
  using namespace platform;
  constexpr NSWindowCollectionBehavior kGaming = 1 | 16 | 256;
  EXPECT_EQ(window_ctl::gaming_collection_behavior(0), kGaming);
  EXPECT_EQ(window_ctl::gaming_collection_behavior(NSWindowCollectionBehaviorMoveToActiveSpace), kGaming);
  EXPECT_EQ(window_ctl::gaming_collection_behavior(kGaming), kGaming);
  EXPECT_EQ(window_ctl::gaming_collection_behavior(0xFFFF), (0xFFFFu & ~(1u | 2u | 16u | 256u)) | kGaming);
  EXPECT_EQ(window_ctl::gaming_collection_behavior(4 | 128), 4 | 128 | kGaming);
}

// --- hit rectangles ---

TEST(HitRects, ReadsObjectsAndFourNumberArrays) {
  auto read = window_ctl::read_hit_rects(dispatch::Json::parse(
      R"([{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"label":"paw"}, [1, -0.5, 2, 0], {"h":4,"w":3,"y":2,"x":1}])"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 3u);
  const HitRect expected[] = {{0.1, 0.2, 0.3, 0.4}, {1, -0.5, 2, 0}, {1, 2, 3, 4}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*read)[i].x, expected[i].x);
    EXPECT_EQ((*read)[i].y, expected[i].y);
    EXPECT_EQ((*read)[i].w, expected[i].w);
    EXPECT_EQ((*read)[i].h, expected[i].h);
  }
  auto empty = window_ctl::read_hit_rects(dispatch::Json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(HitRects, OneBadElementMakesTheWholeListUnreadable) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{"x":0,"y":0,"w":1,"h":1},{"x":0,"y":0,"w":1}])", "element 1: missing field `h`"},
      {R"([{"x":"0","y":0,"w":1,"h":1}])", "element 0: invalid type: string \"0\", expected a number"},
      {R"([{"x":null,"y":0,"w":1,"h":1}])", "element 0: invalid type: null, expected a number"},
      {R"([[0,0,1]])", "element 0: invalid length 3, expected an array of four numbers"},
      {R"([[0,0,1,1,1]])", "element 0: invalid length 5, expected an array of four numbers"},
      {R"([[0,0,1,true]])", "element 0: invalid type: boolean true, expected a number"},
      {R"([0.5])",
       "element 0: invalid type: number 0.5, expected a hit rectangle (an object with x, y, w and h, or an array of "
       "four numbers)"},
      {R"({"x":0,"y":0,"w":1,"h":1})",
       "invalid type: object {\"x\":0,\"y\":0,\"w\":1,\"h\":1}, expected a list of hit rectangles"},
      {R"(null)", "invalid type: null, expected a list of hit rectangles"},
  };
  for (const auto& c : cases) {
    auto read = window_ctl::read_hit_rects(dispatch::Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error) << c.json;
  }
}

// --- the poller's decisions ---

TEST(PollerDecision, FlagsDecideBeforeTheHitTest) {
  using window_ctl::Decision;
  using window_ctl::PassFlags;
  struct Case {
    PassFlags flags;
    std::optional<Decision> expected;
  } cases[] = {
      {{.dragging = true, .forced = false, .pointer_pressed = false}, Decision{false, true}},
      {{.dragging = true, .forced = true, .pointer_pressed = true}, Decision{true, false}},
      {{.dragging = false, .forced = true, .pointer_pressed = true}, Decision{true, false}},
      {{.dragging = false, .forced = true, .pointer_pressed = false}, Decision{true, false}},
      {{.dragging = false, .forced = false, .pointer_pressed = true}, Decision{false, true}},
      {{.dragging = false, .forced = false, .pointer_pressed = false}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_ctl::decide_by_flags(c.flags), c.expected)
        << c.flags.dragging << c.flags.forced << c.flags.pointer_pressed;
}

TEST(PollerDecision, HitTestOverTheRectanglesWithEdgesIncluded) {
  using window_ctl::Decision;
  using window_ctl::PointerGeometry;
  util::Guarded<std::vector<HitRect>> rects{std::vector<HitRect>{{0.25, 0.5, 0.25, 0.25}}};
  // The window: 400 x 200 at (1000, 500).
  auto at = [](int32_t cx, int32_t cy) { return PointerGeometry{cx, cy, 1000, 500, 400, 200}; };
  struct Case {
    const char* what;
    std::optional<PointerGeometry> geometry;
    Decision expected;
  } cases[] = {
      {"on a rectangle", at(1150, 620), {false, true}},
      {"on the rectangle's right and bottom edges", at(1200, 650), {false, true}},
      {"on its left and top edges", at(1100, 600), {false, true}},
      {"just past its right edge", at(1201, 620), {true, true}},
      {"inside the window, off every rectangle", at(1010, 510), {true, true}},
      {"on the window's right edge", at(1400, 510), {true, true}},
      {"80 pixels left of the window", at(920, 600), {true, true}},
      {"81 pixels left of the window", at(919, 600), {true, false}},
      {"80 pixels below the window", at(1100, 780), {true, true}},
      {"81 pixels below the window", at(1100, 781), {true, false}},
      {"a failed query", std::nullopt, {false, false}},
      {"a window of zero width", PointerGeometry{1000, 500, 1000, 500, 0, 200}, {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_ctl::decide_by_hit_test(c.geometry, rects), c.expected) << c.what;

  // A rectangle reaching the window's right edge takes the pointer there.
  util::Guarded<std::vector<HitRect>> edge{std::vector<HitRect>{{0.5, 0, 0.5, 1}}};
  EXPECT_EQ(window_ctl::decide_by_hit_test(at(1400, 600), edge), (Decision{false, true}));

  util::Guarded<std::vector<HitRect>> none;
  EXPECT_EQ(window_ctl::decide_by_hit_test(at(1150, 620), none), (Decision{true, true}));

  EXPECT_THROW(rects.with([](std::vector<HitRect>&) -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);
  EXPECT_EQ(window_ctl::decide_by_hit_test(at(1150, 620), rects), (Decision{true, true}));
}

// --- the full-screen check ---

class FullscreenCheck : public ::testing::Test {
 protected:
  static constexpr int64_t kOwnPid = 4242;

  FullscreenCheck() {
    displays_.displays = {{7, {{0, 0}, {1920, 1080}}}, {9, {{1920, 0}, {300, 200}}}};
    displays_.main = 7;
  }

  // A window of another process; with no full-screen state given, as when no window manager runs.
  static platform::WindowInfo window(platform::CGRect bounds, int64_t pid = 77, int64_t layer = 0,
                                     std::optional<bool> fullscreen = std::nullopt) {
    platform::WindowInfo w;
    w.layer = layer;
    w.owner_pid = pid;
    w.bounds = bounds;
    w.fullscreen = fullscreen;
    return w;
  }

  bool check(std::optional<std::vector<platform::WindowInfo>> windows,
             std::function<bool(platform::CGDirectDisplayID)> captured = [](platform::CGDirectDisplayID) {
               return false;
             }) {
    return window_ctl::fullscreen_app_present(displays_, windows, kOwnPid, captured);
  }

  platform::DisplayList displays_;
};

TEST_F(FullscreenCheck, AWindowOfAnotherProcessCoveringADisplayOnTheNormalLevel) {
  struct Case {
    const char* what;
    platform::WindowInfo window;
    bool expected;
  } cases[] = {
      {"borderless over the whole display", window({{0, 0}, {1920, 1080}}), true},
      {"larger than the display", window({{-10, -10}, {1940, 1100}}), true},
      {"2 points in on every side", window({{2, 2}, {1916, 1076}}), true},
      {"3 points in on the left", window({{3, 0}, {1917, 1080}}), false},
      {"3 points short at the bottom", window({{0, 0}, {1920, 1077}}), false},
      {"an edge 2.4 points in rounds to 2", window({{2.4, 0}, {1917.6, 1080}}), true},
      {"an edge 2.5 points in rounds to 3", window({{2.5, 0}, {1917.5, 1080}}), false},
      {"this process's own window", window({{0, 0}, {1920, 1080}}, kOwnPid), false},
      {"owner pid 0", window({{0, 0}, {1920, 1080}}, 0), false},
      {"owner pid beyond 32 bits", window({{0, 0}, {1920, 1080}}, int64_t{1} << 32), false},
      {"a floating window", window({{0, 0}, {1920, 1080}}, 77, 3), false},
      {"a screen saver level", window({{0, 0}, {1920, 1080}}, 77, 1000), false},
      {"a covered display of 300 x 200 does not count", window({{1920, 0}, {300, 200}}), false},
      {"a half-screen window", window({{0, 0}, {960, 1080}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check(std::vector{c.window}), c.expected) << c.what;
}

TEST_F(FullscreenCheck, UnderAWindowManagerOnlyAWindowInTheFullScreenStateCounts) {
  struct Case {
    const char* what;
    platform::WindowInfo window;
    bool expected;
  } cases[] = {
      {"in the full-screen state over the display", window({{0, 0}, {1920, 1080}}, 77, 0, true), true},
      {"tiled alone over the display, a border inside its edges", window({{1, 1}, {1918, 1078}}, 77, 0, false), false},
      {"maximised with no panel", window({{0, 0}, {1920, 1080}}, 77, 0, false), false},
      {"no window manager: covering is enough", window({{0, 0}, {1920, 1080}}), true},
      {"in the full-screen state but floating", window({{0, 0}, {1920, 1080}}, 77, 3, true), false},
      {"in the full-screen state, this process's own", window({{0, 0}, {1920, 1080}}, kOwnPid, 0, true), false},
      {"in the full-screen state over half the display", window({{0, 0}, {960, 1080}}, 77, 0, true), false},
      {"in the full-screen state over a display of 300 x 200", window({{1920, 0}, {300, 200}}, 77, 0, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check(std::vector{c.window}), c.expected) << c.what;
  // A tiled window in front does not hide the game behind it.
  EXPECT_TRUE(check(std::vector{window({{0, 0}, {1920, 1080}}, 78, 0, false), window({{0, 0}, {1920, 1080}}, 77, 0, true)}));
}

TEST_F(FullscreenCheck, RecordsMissingAValueAreSkipped) {
  auto no_pid = window({{0, 0}, {1920, 1080}});
  no_pid.owner_pid.reset();
  auto no_layer = window({{0, 0}, {1920, 1080}});
  no_layer.layer.reset();
  auto no_bounds = window({{0, 0}, {1920, 1080}});
  no_bounds.bounds.reset();
  EXPECT_FALSE(check(std::vector{no_pid, no_layer, no_bounds}));
  EXPECT_TRUE(check(std::vector{no_pid, no_layer, no_bounds, window({{0, 0}, {1920, 1080}})}));
  EXPECT_FALSE(check(std::nullopt));
  EXPECT_FALSE(check(std::vector<platform::WindowInfo>{}));
}

TEST_F(FullscreenCheck, ACapturedDisplayCountsWhateverShowsAndNoDisplayCountsAsNone) {
  EXPECT_TRUE(check(std::nullopt, [](platform::CGDirectDisplayID id) { return id == 9; }));
  displays_.displays.clear();
  EXPECT_FALSE(check(std::vector{window({{0, 0}, {1920, 1080}})}, [](auto) { return true; }));
}

TEST_F(FullscreenCheck, AnyOfTheFirstEightDisplays) {
  displays_.displays = {{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1280, 1024}}}};
  EXPECT_TRUE(check(std::vector{window({{1920, 0}, {1280, 1024}})}));
  displays_.displays.clear();
  for (uint32_t i = 1; i <= 9; ++i) displays_.displays.push_back({i, {{1000.0 * i, 0}, {800, 600}}});
  EXPECT_TRUE(check(std::vector{window({{8000, 0}, {800, 600}})}));
  EXPECT_FALSE(check(std::vector{window({{9000, 0}, {800, 600}})}));
}

}  // namespace
