#pragma once
#include <linux/input.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/input_device_kind.h"

// A touchpad's clicks as the desktop's input stack makes them from the fingers the pad
// reports: taps, and the button a clickpad's press counts as. Pads only report fingers; the
// desktop (libinput, under GNOME, KDE Plasma and the wlroots compositors alike) decides
// what they mean, so its default rules and numbers are followed here.
namespace platform {

// How a clickpad's press chooses its button.
enum class ClickMethod {
  // Where the fingers rest: the pad's bottom strip is split into a left, a middle and a
  // right button; anywhere else is the left one.
  ButtonAreas,
  // How many fingers touch: one is left, two right, three middle.
  Clickfinger,
  // Always the left button.
  LeftOnly,
};

// What the desktop says about touchpads. Made by default, it says nothing: taps count, and
// each pad presses as its own default.
struct TouchpadPreferences {
  bool tapping = true;
  std::optional<ClickMethod> click_method;
};

struct AxisExtent {
  int32_t minimum = 0;
  int32_t maximum = 0;
};

// A touchpad's axes, as a real device tells them (EVIOCGABS).
struct TouchpadAxes {
  std::optional<AxisExtent> x;
  std::optional<AxisExtent> y;
  // Units per millimetre; 0 where the device does not say.
  int32_t x_resolution = 0;
  int32_t y_resolution = 0;
  // How many fingers it tracks at once, each in a slot of its own.
  std::optional<size_t> slots;
  // The touch pressure is a force in known units (a pressure pad), not a contact's size.
  bool pressure_is_force = false;
};

// The axes of the device open as fd; nothing when it answers no axis ioctl (not a device).
std::optional<TouchpadAxes> read_touchpad_axes(int fd);

// The pad's axes in the terms the rules are written in. Without the axes (a device that
// does not answer), the pad's extent is unknown: no button strip and no palm edges.
struct TouchpadGeometry {
  double x_units_per_mm = 10;
  double y_units_per_mm = 10;
  bool extent_known = false;
  std::optional<AxisExtent> y_extent;
  double height_mm = 0;
  // The bottom strip's top edge and the left edges of its middle and right buttons.
  int32_t button_strip_top = 0;
  int32_t middle_button_left = 0;
  int32_t right_button_left = 0;
  // Where a touch that begins is taken for a resting palm; the edges are left out when the
  // pad is too small for palms to rest on it.
  std::optional<int32_t> palm_left;
  std::optional<int32_t> palm_right;
  std::optional<int32_t> palm_top;
  size_t slots = 10;
  bool pressure_is_force = false;
};

TouchpadGeometry touchpad_geometry(const std::optional<TouchpadAxes>& axes, const TouchpadTraits& traits);

// A button the touchpad presses or releases, by the kernel's code.
struct TouchpadButton {
  uint16_t code = 0;
  bool pressed = false;
};

enum class ButtonArea : uint8_t { Main, Left, Middle, Right };
// Why a touch is taken for a palm, if it is.
enum class Palm : uint8_t { Not, Edge, Pressure, Tool };

// One finger on the pad, in a slot of its own.
struct Touch {
  // As the device's records last said.
  bool down = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t pressure = 0;
  int32_t tool = MT_TOOL_FINGER;
  // Lifted and put down again within the frame.
  bool restarted = false;
  // As the rules have taken it, frame by frame.
  bool active = false;
  uint64_t start_time = 0;
  int32_t start_x = 0;
  int32_t start_y = 0;
  ButtonArea area = ButtonArea::Main;
  Palm palm = Palm::Not;
  // Counted as a finger of the tap under way; a touch once taken for a palm never is.
  bool in_tap = false;
  bool never_taps = false;
};

struct TapSequence {
  enum class Phase : uint8_t { Idle, Touching, Dead };
  Phase phase = Phase::Idle;
  int fingers = 0;
  int most_tools = 0;
  bool lifted = false;
  // The last finger put down, or once one is lifted, the last lifted.
  uint64_t last_change = 0;
};

struct TouchpadState {
  TouchpadGeometry geometry;
  std::vector<Touch> touches = std::vector<Touch>(geometry.slots);
  // The slot the records are about; nothing after a slot the pad does not have.
  std::optional<size_t> slot = 0;
  TapSequence tap;
  // The pad's own buttons as last taken, by their offset from BTN_LEFT.
  uint32_t buttons = 0;
  // What the clickpad's press is counted as while it lasts.
  std::optional<uint16_t> click_button;
};

using KeyBits = std::bitset<KEY_CNT>;

void configure_touchpad(TouchpadState& state, const std::optional<TouchpadAxes>& axes, const TouchpadTraits& traits);

// An axis record of the pad's fingers (the ABS_MT_ axes).
void take_touch_axis(TouchpadState& state, const TouchpadTraits& traits, uint16_t code, int32_t value);

// The end of a frame: held is what the device holds (buttons and finger tools), time the
// frame's time in microseconds. Appends the buttons the frame presses and releases.
void end_touch_frame(TouchpadState& state, const TouchpadTraits& traits, const TouchpadPreferences& preferences,
                     const KeyBits& held, uint64_t time, std::vector<TouchpadButton>& buttons);

// After lost records, or once the device has gone: every finger is forgotten, a tap under
// way is dropped, and the clickpad's button is released. held is what the device holds now.
void lose_touches(TouchpadState& state, const KeyBits& held, std::vector<TouchpadButton>& buttons);

}  // namespace platform
