#include "platform/touchpad.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// libinput's defaults, in its own units.
// A tap: every finger down and up within 180 ms of the last finger's change, none moving
// more than 1.3 mm.
constexpr uint64_t kTapTimeUs = 180'000;
constexpr double kTapDistanceMm = 1.3;
// A pad that tells no resolution is taken as 69 x 50 mm, the size of the older pads that
// do so (and too narrow for palm edges).
constexpr double kAssumedWidthMm = 69;
constexpr double kAssumedHeightMm = 50;
// The button strip: the bottom 10 mm, or 15 % of the pad's height where that is less; its
// middle button spans 37.5 % to 62.5 % of the width.
constexpr double kButtonStripMm = 10;
constexpr double kButtonStripShare = 0.15;
constexpr double kMiddleButtonFrom = 0.375;
constexpr double kMiddleButtonTo = 0.625;
// Palm edges: on pads 70 mm wide or more, 8 % of the width (at most 8 mm) on either side,
// and on pads taller than 55 mm the top 5 %. A touch that begins there is a palm unless it
// leaves the edge within 200 ms, sideways (or downwards from the top), or another finger
// is down.
constexpr double kPalmEdgeMinWidthMm = 70;
constexpr double kPalmSideShare = 0.08;
constexpr double kPalmSideMaxMm = 8;
constexpr double kPalmTopMinHeightMm = 55;
constexpr double kPalmTopShare = 0.05;
constexpr uint64_t kPalmEdgeTimeUs = 200'000;
// A contact pressing harder than this (in the pad's own pressure units) is a palm, for good.
constexpr int32_t kPalmPressure = 130;
// Two fingers pressing the pad count as two only within 40 mm across and 30 mm along; more
// than 20 mm along, they are apart when one is in the pad's bottom 20 mm and the other not
// (a thumb resting below), on pads 50 mm tall or more.
constexpr double kClickfingerSpreadXMm = 40;
constexpr double kClickfingerSpreadYMm = 30;
constexpr double kClickfingerTogetherYMm = 20;
constexpr double kClickfingerThumbStripMm = 20;
constexpr double kClickfingerThumbMinHeightMm = 50;

// Fingers in slots: no pad tracks more, and a record naming a slot past the last is skipped.
constexpr size_t kMostSlots = 64;
// A pad that does not say how many it tracks.
constexpr size_t kUnknownSlots = 10;

constexpr uint16_t kToolCodes[] = {BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP, BTN_TOOL_QUADTAP,
                                   BTN_TOOL_QUINTTAP};
constexpr uint16_t kTapButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};

std::optional<input_absinfo> absinfo(int fd, unsigned axis) {
  input_absinfo info{};
  if (ioctl(fd, EVIOCGABS(axis), &info) < 0) return std::nullopt;
  return info;
}

// How many fingers the tool keys say touch the pad (the highest one held).
int tool_count(const KeyBits& held) {
  int count = 0;
  for (int i = 0; i < static_cast<int>(std::size(kToolCodes)); ++i)
    if (held[kToolCodes[i]]) count = i + 1;
  return count;
}

uint32_t button_bits(const KeyBits& held) {
  uint32_t bits = 0;
  for (uint16_t code = BTN_LEFT; code <= BTN_TASK; ++code)
    if (held[code]) bits |= 1u << (code - BTN_LEFT);
  return bits;
}

double distance_mm(const TouchpadGeometry& g, double dx, double dy) {
  return std::hypot(dx / g.x_units_per_mm, dy / g.y_units_per_mm);
}

ClickMethod click_method(const TouchpadState& state, const TouchpadTraits& traits,
                         const TouchpadPreferences& preferences) {
  const ClickMethod own = traits.apple ? ClickMethod::Clickfinger : ClickMethod::ButtonAreas;
  ClickMethod method = preferences.click_method.value_or(own);
  // The desktop cannot count the fingers of a pad that reports one position only.
  if (method == ClickMethod::Clickfinger && !traits.multitouch && preferences.click_method) method = own;
  // Nor place a strip on a pad of unknown extent: its fingers are counted instead.
  if (method == ClickMethod::ButtonAreas && !state.geometry.extent_known) method = ClickMethod::Clickfinger;
  return method;
}

ButtonArea area_at(const TouchpadGeometry& g, int32_t x, int32_t y) {
  if (!g.extent_known || y < g.button_strip_top) return ButtonArea::Main;
  if (x > g.right_button_left) return ButtonArea::Right;
  if (x > g.middle_button_left) return ButtonArea::Middle;
  return ButtonArea::Left;
}

bool in_palm_edge(const TouchpadGeometry& g, int32_t x, int32_t y) {
  return (g.palm_left && x < *g.palm_left) || (g.palm_right && x > *g.palm_right) || (g.palm_top && y < *g.palm_top);
}

bool another_finger(const TouchpadState& state, const Touch& touch) {
  return std::any_of(state.touches.begin(), state.touches.end(),
                     [&](const Touch& t) { return &t != &touch && t.active && t.palm == Palm::Not; });
}

// A palm at the edge that moves out within its time, sideways from a side edge or down
// from the top, was a finger after all.
bool left_palm_edge(const TouchpadGeometry& g, const Touch& t, uint64_t time) {
  if (time - t.start_time >= kPalmEdgeTimeUs || in_palm_edge(g, t.x, t.y)) return false;
  const double dx = (static_cast<double>(t.x) - t.start_x) / g.x_units_per_mm;
  const double dy = (static_cast<double>(t.y) - t.start_y) / g.y_units_per_mm;
  // Within 67.5 degrees of the way it should go, as libinput's eight directions allow.
  const double slope = std::tan(67.5 * M_PI / 180);
  const bool from_side = (g.palm_left && t.start_x < *g.palm_left) || (g.palm_right && t.start_x > *g.palm_right);
  if (from_side) return std::abs(dy) < slope * std::abs(dx);
  return dy > 0 && std::abs(dx) < slope * dy;
}

void detect_palm(const TouchpadState& state, const TouchpadTraits& traits, const TouchpadPreferences& preferences,
                 Touch& t, bool beginning, uint64_t time) {
  const TouchpadGeometry& g = state.geometry;
  if (traits.external) return;
  if (t.palm == Palm::Pressure) return;
  if (traits.touch_pressure && !g.pressure_is_force && t.pressure > kPalmPressure) {
    t.palm = Palm::Pressure;
    return;
  }
  if (traits.touch_tool_type && t.tool == MT_TOOL_PALM) {
    t.palm = Palm::Tool;
    return;
  }
  if (t.palm == Palm::Tool) t.palm = Palm::Not;
  if (t.palm == Palm::Edge) {
    if (another_finger(state, t) || left_palm_edge(g, t, time)) t.palm = Palm::Not;
    return;
  }
  if (!beginning || !in_palm_edge(g, t.x, t.y) || another_finger(state, t)) return;
  // A finger starts in the button strip to press a button there.
  if (click_method(state, traits, preferences) == ClickMethod::ButtonAreas && area_at(g, t.x, t.y) != ButtonArea::Main)
    return;
  t.palm = Palm::Edge;
}

// --- Taps -------------------------------------------------------------------------------

void tap_dies(TapSequence& tap) {
  if (tap.phase == TapSequence::Phase::Touching) tap.phase = TapSequence::Phase::Dead;
}

void tap_touch(TouchpadState& state, Touch& t, uint64_t time) {
  TapSequence& tap = state.tap;
  if (tap.phase == TapSequence::Phase::Idle) tap = {TapSequence::Phase::Touching, 0, 0, false, time};
  if (tap.phase != TapSequence::Phase::Touching) return;
  // A finger put down after one was lifted makes no tap, nor do four.
  if (tap.lifted || tap.fingers == 3) {
    tap_dies(tap);
    return;
  }
  ++tap.fingers;
  tap.last_change = time;
  t.in_tap = true;
}

void tap_lift(TouchpadState& state, Touch& t, uint64_t time) {
  TapSequence& tap = state.tap;
  t.in_tap = false;
  if (tap.phase != TapSequence::Phase::Touching) return;
  if (time - tap.last_change > kTapTimeUs) {
    tap_dies(tap);
    return;
  }
  tap.lifted = true;
  tap.last_change = time;
}

// A finger of the tap taken for a palm after all: as though it had never touched.
void tap_palm(TouchpadState& state, Touch& t) {
  t.in_tap = false;
  t.never_taps = true;
  if (state.tap.phase == TapSequence::Phase::Touching) --state.tap.fingers;
}

// How many fingers the tap had: those in slots, or the tool keys' count where the pad has
// more fingers down than slots to report them in.
int tap_fingers(const TouchpadState& state) {
  if (state.tap.most_tools > static_cast<int>(state.geometry.slots))
    return std::max(state.tap.fingers, state.tap.most_tools);
  return state.tap.fingers;
}

void finish_tap(TouchpadState& state, const TouchpadPreferences& preferences, uint64_t time,
                std::vector<TouchpadButton>& buttons) {
  TapSequence& tap = state.tap;
  const bool fingers_down = std::any_of(state.touches.begin(), state.touches.end(), [](const Touch& t) {
    return t.active && t.palm == Palm::Not && !t.never_taps;
  });
  if (tap.phase == TapSequence::Phase::Touching && time - tap.last_change > kTapTimeUs) tap_dies(tap);
  const bool tap_fingers_down =
      std::any_of(state.touches.begin(), state.touches.end(), [](const Touch& t) { return t.active && t.in_tap; });
  if (tap.phase == TapSequence::Phase::Touching && !tap_fingers_down) {
    const int fingers = tap_fingers(state);
    if (tap.lifted && preferences.tapping && fingers >= 1 && fingers <= 3) {
      const uint16_t code = kTapButtons[fingers - 1];
      buttons.push_back({code, true});
      buttons.push_back({code, false});
    }
    tap = {};
  } else if (tap.phase == TapSequence::Phase::Dead && !fingers_down) {
    tap = {};
  }
}

// --- Touches ----------------------------------------------------------------------------

void begin_touch(TouchpadState& state, const TouchpadTraits& traits, const TouchpadPreferences& preferences, Touch& t,
                 uint64_t time) {
  t.active = true;
  t.start_time = time;
  t.start_x = t.x;
  t.start_y = t.y;
  t.area = area_at(state.geometry, t.x, t.y);
  t.palm = Palm::Not;
  t.in_tap = false;
  t.never_taps = false;
  detect_palm(state, traits, preferences, t, true, time);
  if (t.palm != Palm::Not)
    t.never_taps = true;
  else
    tap_touch(state, t, time);
}

void end_touch(TouchpadState& state, Touch& t, uint64_t time) {
  if (t.in_tap) tap_lift(state, t, time);
  t.active = false;
  t.palm = Palm::Not;
}

void update_touch(TouchpadState& state, const TouchpadTraits& traits, const TouchpadPreferences& preferences,
                  Touch& t, uint64_t time) {
  // A finger in the strip may slide between its buttons; one that leaves the strip, or
  // started above it, presses the main area's button.
  if (t.area != ButtonArea::Main) t.area = area_at(state.geometry, t.x, t.y);
  detect_palm(state, traits, preferences, t, false, time);
  if (t.in_tap && t.palm != Palm::Not) tap_palm(state, t);
  const double dx = static_cast<double>(t.x) - t.start_x, dy = static_cast<double>(t.y) - t.start_y;
  if (t.in_tap && distance_mm(state.geometry, dx, dy) > kTapDistanceMm) tap_dies(state.tap);
}

// A pad that reports one position: its finger is down while it says it is touched.
void follow_single_touch(TouchpadState& state, const KeyBits& held) {
  Touch& t = state.touches.front();
  t.down = held[BTN_TOUCH];
}

// --- A clickpad's press -----------------------------------------------------------------

bool fingers_together(const TouchpadGeometry& g, const Touch& a, const Touch& b) {
  const double x = std::abs(static_cast<double>(a.x) - b.x) / g.x_units_per_mm;
  const double y = std::abs(static_cast<double>(a.y) - b.y) / g.y_units_per_mm;
  if (x > kClickfingerSpreadXMm || y > kClickfingerSpreadYMm) return false;
  if (y <= kClickfingerTogetherYMm || !g.y_extent || g.height_mm < kClickfingerThumbMinHeightMm) return true;
  const double thumb_strip = g.y_extent->maximum - kClickfingerThumbStripMm * g.y_units_per_mm;
  return (a.y > thumb_strip) == (b.y > thumb_strip);
}

std::optional<uint16_t> counted_button(const TouchpadState& state, const KeyBits& held) {
  std::vector<const Touch*> fingers;
  for (const Touch& t : state.touches)
    if (t.active && t.palm == Palm::Not) fingers.push_back(&t);
  int count = static_cast<int>(fingers.size());
  if (const int tools = tool_count(held); tools > static_cast<int>(state.geometry.slots)) count = std::max(count, tools);
  // How far apart two fingers are is known only on a pad of known size.
  if (count == 2 && fingers.size() == 2 && state.geometry.extent_known &&
      !fingers_together(state.geometry, *fingers[0], *fingers[1]))
    count = 1;
  if (count <= 1) return BTN_LEFT;
  if (count <= 3) return kTapButtons[count - 1];
  return std::nullopt;
}

uint16_t area_button(const TouchpadState& state) {
  bool middle = false, right = false;
  for (const Touch& t : state.touches) {
    if (!t.active) continue;
    middle = middle || t.area == ButtonArea::Middle;
    right = right || t.area == ButtonArea::Right;
  }
  return middle ? BTN_MIDDLE : right ? BTN_RIGHT : BTN_LEFT;
}

void follow_click(TouchpadState& state, const TouchpadTraits& traits, const TouchpadPreferences& preferences,
                  const KeyBits& held, std::vector<TouchpadButton>& buttons) {
  const bool pressed = held[BTN_LEFT];
  const bool was_pressed = state.buttons & 1u;
  if (pressed && !was_pressed) {
    switch (click_method(state, traits, preferences)) {
      case ClickMethod::ButtonAreas:
        state.click_button = area_button(state);
        break;
      case ClickMethod::Clickfinger:
        state.click_button = counted_button(state, held);
        break;
      case ClickMethod::LeftOnly:
        state.click_button = BTN_LEFT;
        break;
    }
    if (state.click_button) buttons.push_back({*state.click_button, true});
  } else if (!pressed && was_pressed && state.click_button) {
    buttons.push_back({*state.click_button, false});
    state.click_button.reset();
  }
}

}  // namespace

std::optional<TouchpadAxes> read_touchpad_axes(int fd) {
  const auto x = absinfo(fd, ABS_X);
  const auto y = absinfo(fd, ABS_Y);
  if (!x || !y) return std::nullopt;
  TouchpadAxes axes;
  if (x->maximum > x->minimum) axes.x = AxisExtent{x->minimum, x->maximum};
  if (y->maximum > y->minimum) axes.y = AxisExtent{y->minimum, y->maximum};
  axes.x_resolution = std::max(x->resolution, 0);
  axes.y_resolution = std::max(y->resolution, 0);
  if (const auto slot = absinfo(fd, ABS_MT_SLOT); slot && slot->maximum >= 0)
    axes.slots = static_cast<size_t>(slot->maximum) + 1;
  if (const auto pressure = absinfo(fd, ABS_MT_PRESSURE)) axes.pressure_is_force = pressure->resolution != 0;
  return axes;
}

TouchpadGeometry touchpad_geometry(const std::optional<TouchpadAxes>& axes, const TouchpadTraits& traits) {
  TouchpadGeometry g;
  g.slots = traits.multitouch ? std::clamp<size_t>(axes && axes->slots ? *axes->slots : kUnknownSlots, 1, kMostSlots) : 1;
  if (!axes) return g;
  g.pressure_is_force = axes->pressure_is_force;
  if (!axes->x || !axes->y) return g;
  const AxisExtent x = *axes->x, y = *axes->y;
  const double width_units = static_cast<double>(x.maximum) - x.minimum;
  const double height_units = static_cast<double>(y.maximum) - y.minimum;
  g.x_units_per_mm = axes->x_resolution > 0 ? axes->x_resolution : std::max(1.0, width_units / kAssumedWidthMm);
  g.y_units_per_mm = axes->y_resolution > 0 ? axes->y_resolution : std::max(1.0, height_units / kAssumedHeightMm);
  g.extent_known = true;
  g.y_extent = y;
  const double width = width_units / g.x_units_per_mm;
  const double height = height_units / g.y_units_per_mm;
  g.height_mm = height;

  const double strip = height * kButtonStripShare > kButtonStripMm ? kButtonStripMm : height * kButtonStripShare;
  g.button_strip_top = static_cast<int32_t>(y.maximum - strip * g.y_units_per_mm);
  g.middle_button_left = static_cast<int32_t>(x.minimum + width_units * kMiddleButtonFrom);
  g.right_button_left = static_cast<int32_t>(x.minimum + width_units * kMiddleButtonTo);

  if (width >= kPalmEdgeMinWidthMm && !traits.apple && !traits.external) {
    const double side = std::min(kPalmSideMaxMm, width * kPalmSideShare) * g.x_units_per_mm;
    g.palm_left = static_cast<int32_t>(x.minimum + side);
    g.palm_right = static_cast<int32_t>(x.maximum - side);
    if (height > kPalmTopMinHeightMm) g.palm_top = static_cast<int32_t>(y.minimum + height * kPalmTopShare * g.y_units_per_mm);
  }
  return g;
}

void configure_touchpad(TouchpadState& state, const std::optional<TouchpadAxes>& axes, const TouchpadTraits& traits) {
  state = TouchpadState();
  state.geometry = touchpad_geometry(axes, traits);
  state.touches.assign(state.geometry.slots, Touch{});
}

void take_touch_axis(TouchpadState& state, const TouchpadTraits& traits, uint16_t code, int32_t value) {
  if (code == ABS_MT_SLOT) {
    if (value >= 0 && static_cast<size_t>(value) < state.touches.size())
      state.slot = static_cast<size_t>(value);
    else
      state.slot.reset();
    return;
  }
  Touch* t = nullptr;
  if (traits.multitouch) {
    if (!state.slot) return;
    t = &state.touches[*state.slot];
  } else {
    t = &state.touches.front();
  }
  switch (code) {
    case ABS_X:
    case ABS_Y:
      // A pad with slots reports its fingers there; these are the first finger's again.
      if (traits.multitouch) return;
      (code == ABS_X ? t->x : t->y) = value;
      break;
    case ABS_MT_POSITION_X:
      t->x = value;
      break;
    case ABS_MT_POSITION_Y:
      t->y = value;
      break;
    case ABS_MT_PRESSURE:
      t->pressure = value;
      break;
    case ABS_MT_TOOL_TYPE:
      t->tool = value;
      break;
    case ABS_MT_TRACKING_ID:
      if (!traits.multitouch) return;
      if (value >= 0 && !t->down) {
        t->restarted = t->active;
        t->down = true;
      } else if (value < 0) {
        t->down = false;
      }
      break;
    default:
      break;
  }
}

void end_touch_frame(TouchpadState& state, const TouchpadTraits& traits, const TouchpadPreferences& preferences,
                     const KeyBits& held, uint64_t time, std::vector<TouchpadButton>& buttons) {
  if (!traits.multitouch) follow_single_touch(state, held);
  // Lifted fingers first, so that a finger put down in the same frame comes after them.
  for (Touch& t : state.touches)
    if (t.active && (!t.down || t.restarted)) end_touch(state, t, time);
  for (Touch& t : state.touches) {
    if (t.down && !t.active)
      begin_touch(state, traits, preferences, t, time);
    else if (t.active)
      update_touch(state, traits, preferences, t, time);
    t.restarted = false;
  }
  if (state.tap.phase == TapSequence::Phase::Touching) state.tap.most_tools = std::max(state.tap.most_tools, tool_count(held));

  // A press of the pad's own buttons is no tap.
  const uint32_t now_pressed = button_bits(held);
  if (now_pressed & ~state.buttons) tap_dies(state.tap);
  if (traits.clickpad) follow_click(state, traits, preferences, held, buttons);
  state.buttons = now_pressed;

  finish_tap(state, preferences, time, buttons);
}

void lose_touches(TouchpadState& state, const KeyBits& held, std::vector<TouchpadButton>& buttons) {
  for (Touch& t : state.touches) t = Touch{};
  state.tap = {};
  if (state.click_button) buttons.push_back({*state.click_button, false});
  state.click_button.reset();
  // A press still held is not pressed anew.
  state.buttons = button_bits(held);
}

}  // namespace platform
