// A touchpad's clicks, on recorded streams of the kernel's records: taps, a clickpad's
// press in each area, and streams no pad should send.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helpers/cg_event_names.h"
#include "platform/device_events.h"

namespace {

using platform::ClickMethod;
using platform::InputRecord;
using platform::TouchpadAxes;
using platform::TouchpadPreferences;
using Clicks = std::vector<std::string>;

// --- Pads ---------------------------------------------------------------------------------

struct Pad {
  platform::DeviceKind kind;
  std::optional<TouchpadAxes> axes;
};

platform::CapabilityBits bits(const char* text) { return *platform::CapabilityBits::parse(text); }

// A laptop's clickpad as the kernel describes it: five slots with their pressure, the tool
// keys up to five fingers, one button under the pad. 100 x 70 mm at 40 units a millimetre.
Pad clickpad(uint16_t bus = BUS_I8042, uint16_t vendor = 0x0002) {
  platform::DeviceCapabilities c;
  c.ev = bits("b");
  c.key = bits("e520 10000 0 0 0 0");
  c.abs = bits("660800011000003");
  c.properties = bits("5");
  c.bus = bus;
  c.vendor = vendor;
  TouchpadAxes axes;
  axes.x = platform::AxisExtent{0, 4000};
  axes.y = platform::AxisExtent{0, 2800};
  axes.x_resolution = axes.y_resolution = 40;
  axes.slots = 5;
  return {platform::classify_input_device(c), axes};
}

Pad apple_clickpad() { return clickpad(BUS_USB, 0x05ac); }

// A clickpad that tracks two fingers in slots and counts more by its tool keys alone.
Pad clickpad_with_two_slots() {
  Pad pad = clickpad();
  pad.axes->slots = 2;
  return pad;
}

// The same pad, where it answers no axis ioctl (as the tests' stand-in devices do).
Pad clickpad_of_unknown_extent() { return {clickpad().kind, std::nullopt}; }

// An older pad without slots: one position, the fingers counted by the tool keys, and two
// buttons of its own below the pad.
Pad pad_with_buttons() {
  platform::DeviceCapabilities c;
  c.ev = bits("b");
  c.key = bits("e520 30000 0 0 0 0");
  c.abs = bits("11000003");
  c.properties = bits("1");
  TouchpadAxes axes;
  axes.x = platform::AxisExtent{1472, 5472};
  axes.y = platform::AxisExtent{1408, 4448};
  axes.x_resolution = axes.y_resolution = 0;
  return {platform::classify_input_device(c), axes};
}

TEST(TouchpadTraits, WhatThePadsCapabilitiesSayOfItsClicks) {
  struct Case {
    const char* what;
    const char* key;
    const char* properties;
    uint16_t bus, vendor;
    bool clickpad, apple, external;
  };
  const char* left_only = "e520 10000 0 0 0 0";
  const char* left_and_right = "e520 30000 0 0 0 0";
  for (const Case& c : std::vector<Case>{
           {"a laptop's clickpad", left_only, "5", BUS_I8042, 0x0002, true, false, false},
           {"a pad with two buttons of its own", left_and_right, "1", BUS_I8042, 0x0002, false, false, false},
           {"a pad with one button and no property", left_only, "1", BUS_I2C, 0x04f3, true, false, false},
           {"a clickpad on USB", left_only, "5", BUS_USB, 0x046d, true, false, true},
           {"Apple's pad on USB", left_only, "5", BUS_USB, 0x05ac, true, true, false},
           {"Apple's pad on Bluetooth", left_only, "5", BUS_BLUETOOTH, 0x004c, true, true, false},
           {"another pad on Bluetooth", left_only, "5", BUS_BLUETOOTH, 0x004c + 1, true, false, true},
           {"Apple's laptop pad on SPI", left_only, "5", BUS_SPI, 0x06cb, true, true, false},
           {"Synaptics' pad on I2C", left_only, "5", BUS_I2C, 0x06cb, true, false, false},
       }) {
    platform::DeviceCapabilities caps;
    caps.ev = bits("b");
    caps.key = bits(c.key);
    caps.abs = bits("660800011000003");
    caps.properties = bits(c.properties);
    caps.bus = c.bus;
    caps.vendor = c.vendor;
    const platform::DeviceKind kind = platform::classify_input_device(caps);
    ASSERT_EQ(kind.pointing, platform::Pointing::Touchpad) << c.what;
    EXPECT_EQ(kind.touchpad.clickpad, c.clickpad) << c.what;
    EXPECT_TRUE(kind.touchpad.multitouch && kind.touchpad.touch_pressure) << c.what;
    EXPECT_EQ(kind.touchpad.apple, c.apple) << c.what;
    EXPECT_EQ(kind.touchpad.external, c.external) << c.what;
  }
}

// --- Streams ------------------------------------------------------------------------------

// Records as a pad's driver writes them: each finger in its slot, the tool keys and the
// touch key derived from how many are down, every record of a frame stamped with its time.
class Fingers {
 public:
  explicit Fingers(bool slots = true) : slots_(slots) {}

  Fingers& at(int ms) {
    time_ = static_cast<uint64_t>(ms) * 1000;
    return *this;
  }
  Fingers& down(int slot, int x, int y, int pressure = 30) {
    select(slot);
    if (slots_) add(EV_ABS, ABS_MT_TRACKING_ID, next_id_++);
    down_.insert(slot);
    return move(slot, x, y).pressure(slot, pressure);
  }
  Fingers& move(int slot, int x, int y) {
    select(slot);
    add(EV_ABS, slots_ ? ABS_MT_POSITION_X : ABS_X, x);
    add(EV_ABS, slots_ ? ABS_MT_POSITION_Y : ABS_Y, y);
    return *this;
  }
  Fingers& pressure(int slot, int value) {
    select(slot);
    if (slots_) add(EV_ABS, ABS_MT_PRESSURE, value);
    return *this;
  }
  Fingers& up(int slot) {
    select(slot);
    if (slots_) add(EV_ABS, ABS_MT_TRACKING_ID, -1);
    down_.erase(slot);
    return *this;
  }
  // The tool keys' count where the pad has fewer slots than fingers down.
  Fingers& report_fingers(int count) {
    reported_ = count;
    return *this;
  }
  Fingers& click(bool pressed) { return add(EV_KEY, BTN_LEFT, pressed ? 1 : 0); }
  Fingers& button(uint16_t code, bool pressed) { return add(EV_KEY, code, pressed ? 1 : 0); }
  Fingers& add(int type, int code, int value) {
    records_.push_back({static_cast<uint16_t>(type), static_cast<uint16_t>(code), value, time_});
    return *this;
  }
  Fingers& sync() {
    const int count = reported_.value_or(static_cast<int>(down_.size()));
    if ((count > 0) != (tools_ > 0)) add(EV_KEY, BTN_TOUCH, count > 0);
    if (count != tools_) {
      if (tools_ > 0) add(EV_KEY, tool_code(tools_), 0);
      if (count > 0) add(EV_KEY, tool_code(count), 1);
      tools_ = count;
    }
    return add(EV_SYN, SYN_REPORT, 0);
  }
  const std::vector<InputRecord>& records() const { return records_; }

 private:
  static int tool_code(int count) {
    static const int codes[] = {BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_TRIPLETAP, BTN_TOOL_QUADTAP,
                                BTN_TOOL_QUINTTAP};
    return codes[std::min(count, 5) - 1];
  }
  void select(int slot) {
    if (!slots_ || slot == slot_) return;
    add(EV_ABS, ABS_MT_SLOT, slot);
    slot_ = slot;
  }

  bool slots_;
  uint64_t time_ = 0;
  int next_id_ = 100;
  int slot_ = 0;
  int tools_ = 0;
  std::optional<int> reported_;
  std::set<int> down_;
  std::vector<InputRecord> records_;
};

// A button's press or release by its name ("left_down"), else nothing.
std::string click_name(const platform::CGEvent& e) {
  const std::string name = cg_event_names::describe(e);
  return name.ends_with("_down") || name.ends_with("_up") ? name : "";
}

struct Played {
  // Every click, those the device's end releases included.
  Clicks clicks;
  // After the device has gone: the buttons still held, and whether every press had one release.
  uint32_t held_after_end = 0;
  bool balanced = true;
};

// Plays the records as the reader does, then ends the device.
Played play(const Pad& pad, const std::vector<InputRecord>& records, TouchpadPreferences preferences = {}) {
  platform::DeviceTrack track;
  track.kind = pad.kind;
  platform::set_touchpad_axes(track, pad.axes);
  platform::MergedInput merged;
  merged.touchpad_preferences = preferences;
  std::vector<platform::CGEvent> events;
  for (const InputRecord& record : records) {
    if (platform::translate_record(record, track, merged, events) == platform::RecordOutcome::Resync)
      platform::resync_held_keys(track, merged, std::nullopt, events);
  }
  platform::release_held_keys(track, merged, events);
  Played played;
  played.held_after_end = merged.buttons_held;
  int held = 0;
  for (const auto& e : events) {
    const std::string name = click_name(e);
    if (name.empty()) continue;
    played.clicks.push_back(name);
    held += name.ends_with("_down") ? 1 : -1;
    played.balanced = played.balanced && held >= 0 && held <= 1;
  }
  played.balanced = played.balanced && held == 0;
  return played;
}

struct Case {
  const char* what;
  Pad pad;
  Fingers stream;
  Clicks clicks;
  TouchpadPreferences preferences = {};
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Played played = play(c.pad, c.stream.records(), c.preferences);
    EXPECT_EQ(played.clicks, c.clicks) << c.what;
    EXPECT_EQ(played.held_after_end, 0u) << c.what;
    EXPECT_TRUE(played.balanced) << c.what;
  }
}

const Clicks kLeft{"left_down", "left_up"};
const Clicks kRight{"right_down", "right_up"};
const Clicks kMiddle{"other_down", "other_up"};
const Clicks kNone{};

// Places on the clickpad (100 x 70 mm): its middle, and its bottom strip's three buttons.
constexpr int kMidX = 2000, kMidY = 1400;
constexpr int kStripY = 2600;
constexpr int kStripLeftX = 800, kStripMiddleX = 2000, kStripRightX = 3400;

// --- Taps -----------------------------------------------------------------------------------

TEST(TouchpadTaps, FingersTappedGiveTheDesktopsButtons) {
  expect_cases({
      {"one finger", clickpad(), Fingers().at(0).down(0, kMidX, kMidY).sync().at(90).up(0).sync(), kLeft},
      {"two fingers", clickpad(),
       Fingers().at(0).down(0, 1800, kMidY).down(1, 2300, kMidY).sync().at(80).up(0).sync().at(95).up(1).sync(), kRight},
      {"two fingers put down a frame apart", clickpad(),
       Fingers().at(0).down(0, 1800, kMidY).sync().at(12).down(1, 2300, kMidY).sync().at(100).up(0).up(1).sync(),
       kRight},
      {"three fingers: the middle button, as X reports it", clickpad(),
       Fingers().at(0).down(0, 1600, kMidY).down(1, 2000, kMidY).down(2, 2400, kMidY).sync().at(100).up(0).up(1).up(2)
           .sync(),
       kMiddle},
      {"four fingers make no tap", clickpad(),
       Fingers().at(0).down(0, 1200, kMidY).down(1, 1600, kMidY).down(2, 2000, kMidY).down(3, 2400, kMidY).sync()
           .at(100).up(0).up(1).up(2).up(3).sync(),
       kNone},
      {"a finger that wanders less than 1.3 mm still taps", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY).sync().at(40).move(0, kMidX + 40, kMidY + 20).sync().at(90).up(0).sync(),
       kLeft},
      {"a finger that moves 1.5 mm is a stroke", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY).sync().at(40).move(0, kMidX + 60, kMidY).sync().at(90).up(0).sync(), kNone},
      {"a touch of 170 ms taps", clickpad(), Fingers().at(0).down(0, kMidX, kMidY).sync().at(170).up(0).sync(), kLeft},
      {"a press held 200 ms does not", clickpad(), Fingers().at(0).down(0, kMidX, kMidY).sync().at(200).up(0).sync(),
       kNone},
      {"two fingers lifted 250 ms apart do not", clickpad(),
       Fingers().at(0).down(0, 1800, kMidY).down(1, 2300, kMidY).sync().at(100).up(0).sync().at(350).up(1).sync(),
       kNone},
      {"a finger put down again before the others are up does not", clickpad(),
       Fingers().at(0).down(0, 1800, kMidY).down(1, 2300, kMidY).sync().at(60).up(0).sync().at(90)
           .down(0, 1800, kMidY).sync().at(120).up(0).up(1).sync(),
       kNone},
      {"two taps, two clicks", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY).sync().at(80).up(0).sync().at(300).down(0, kMidX, kMidY).sync().at(380)
           .up(0).sync(),
       {"left_down", "left_up", "left_down", "left_up"}},
      {"a pad without slots counts its fingers by the tool keys", pad_with_buttons(),
       Fingers(false).at(0).down(0, 3000, 3000).report_fingers(2).sync().at(90).report_fingers(0).up(0).sync(),
       kRight},
      {"a pad with fewer slots than fingers", clickpad_with_two_slots(),
       Fingers().at(0).down(0, 1800, kMidY).down(1, 2300, kMidY).report_fingers(3).sync().at(90).up(0).up(1)
           .report_fingers(0).sync(),
       kMiddle},
      {"a pad of unknown extent taps too", clickpad_of_unknown_extent(),
       Fingers().at(0).down(0, 500, 500).sync().at(90).up(0).sync(), kLeft},
  });
}

TEST(TouchpadTaps, StrokesScrollsAndPalmsMakeNoClick) {
  Fingers scroll;
  scroll.at(0).down(0, 1800, 1000).down(1, 2300, 1000).sync();
  for (int step = 1; step <= 10; ++step) scroll.at(step * 12).move(0, 1800, 1000 + step * 30).move(1, 2300, 1000 + step * 30).sync();
  scroll.at(130).up(0).up(1).sync();
  Fingers quick_flick;
  quick_flick.at(0).down(0, 1800, 1000).down(1, 2300, 1000).sync().at(40).move(0, 1800, 1300).move(1, 2300, 1300)
      .sync().at(80).up(0).up(1).sync();
  expect_cases({
      {"two fingers scrolling", clickpad(), scroll, kNone},
      {"a quick two-finger flick", clickpad(), quick_flick, kNone},
      {"a palm pressing harder than a finger", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY, 180).sync().at(90).up(0).sync(), kNone},
      {"a finger that turns into a palm", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY).sync().at(30).pressure(0, 200).sync().at(90).up(0).sync(), kNone},
      {"a palm resting keeps no finger from tapping", clickpad(),
       Fingers().at(0).down(0, 600, 2000, 220).sync().at(500).down(1, kMidX, kMidY).sync().at(580).up(1).sync()
           .at(900).up(0).sync(),
       kLeft},
      {"a touch at the pad's side edge", clickpad(),
       Fingers().at(0).down(0, 150, kMidY).sync().at(90).up(0).sync(), kNone},
      {"a touch at the pad's top edge", clickpad(),
       Fingers().at(0).down(0, kMidX, 80).sync().at(90).up(0).sync(), kNone},
      {"a touch that leaves the side edge at once is a finger, and the next tap counts", clickpad(),
       Fingers().at(0).down(0, 150, kMidY).sync().at(60).move(0, 600, kMidY + 20).sync().at(400).up(0).down(0, kMidX, kMidY)
           .sync().at(450).up(0).sync(),
       kLeft},
      {"an edge touch in the button strip is a finger", clickpad(),
       Fingers().at(0).down(0, 150, kStripY).sync().at(90).up(0).sync(), kLeft},
      {"no palm edges on a pad of Apple's", apple_clickpad(),
       Fingers().at(0).down(0, 150, kMidY).sync().at(90).up(0).sync(), kLeft},
      {"no palms on a pad plugged in", clickpad(BUS_USB, 0x046d),
       Fingers().at(0).down(0, kMidX, kMidY, 180).sync().at(90).up(0).sync(), kLeft},
  });
}

TEST(TouchpadTaps, TheDesktopsTapSettingIsFollowed) {
  TouchpadPreferences taps_off;
  taps_off.tapping = false;
  expect_cases({
      {"taps off: no tap", clickpad(), Fingers().at(0).down(0, kMidX, kMidY).sync().at(90).up(0).sync(), kNone,
       taps_off},
      {"taps off: a press still clicks", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY).sync().at(90).click(true).sync().at(200).click(false).sync().at(250).up(0)
           .sync(),
       kLeft, taps_off},
  });
}

// --- A clickpad's press -----------------------------------------------------------------------

Fingers press_with(std::initializer_list<std::pair<int, int>> places) {
  Fingers f;
  f.at(0);
  int slot = 0;
  for (auto [x, y] : places) f.down(slot++, x, y);
  f.sync().at(250).click(true).sync().at(400).click(false).sync().at(450);
  for (int i = 0; i < slot; ++i) f.up(i);
  f.sync();
  return f;
}

TEST(TouchpadPress, AClickpadsPressIsTheButtonTheDesktopGivesIt) {
  TouchpadPreferences gnome_fingers;
  gnome_fingers.click_method = ClickMethod::Clickfinger;
  TouchpadPreferences gnome_areas;
  gnome_areas.click_method = ClickMethod::ButtonAreas;
  TouchpadPreferences gnome_none;
  gnome_none.click_method = ClickMethod::LeftOnly;
  expect_cases({
      {"above the strip", clickpad(), press_with({{kMidX, kMidY}}), kLeft},
      {"the strip's left button", clickpad(), press_with({{kStripLeftX, kStripY}}), kLeft},
      {"the strip's middle button", clickpad(), press_with({{kStripMiddleX, kStripY}}), kMiddle},
      {"the strip's right button", clickpad(), press_with({{kStripRightX, kStripY}}), kRight},
      {"two fingers above the strip", clickpad(), press_with({{1800, kMidY}, {2300, kMidY}}), kLeft},
      {"a finger on the right button, another above", clickpad(), press_with({{kMidX, kMidY}, {kStripRightX, kStripY}}),
       kRight},
      {"a finger that slid into the strip from above", clickpad(),
       Fingers().at(0).down(0, kStripRightX, kMidY).sync().at(300).move(0, kStripRightX, kStripY).sync().at(400)
           .click(true).sync().at(500).click(false).sync().at(550).up(0).sync(),
       kLeft},
      {"Apple's pad counts one finger on the right", apple_clickpad(), press_with({{kStripRightX, kStripY}}), kLeft},
      {"Apple's pad counts two fingers", apple_clickpad(), press_with({{1800, kMidY}, {2300, kMidY}}), kRight},
      {"Apple's pad counts three fingers", apple_clickpad(), press_with({{1600, kMidY}, {2000, kMidY}, {2400, kMidY}}),
       kMiddle},
      {"two fingers 60 mm apart count as one", apple_clickpad(), press_with({{400, kMidY}, {2800, kMidY}}), kLeft},
      {"two fingers 55 mm apart along the pad count as one", apple_clickpad(), press_with({{2000, 500}, {2100, 2700}}),
       kLeft},
      {"a thumb resting in the bottom 20 mm is not a finger", apple_clickpad(), press_with({{2000, 1500}, {2100, 2500}}),
       kLeft},
      {"two fingers 25 mm apart above the bottom 20 mm are two", apple_clickpad(),
       press_with({{2000, 900}, {2100, 1900}}), kRight},
      {"the desktop counts fingers: one on the right is left", clickpad(), press_with({{kStripRightX, kStripY}}),
       kLeft, gnome_fingers},
      {"the desktop counts fingers: two", clickpad(), press_with({{1800, kMidY}, {2300, kMidY}}), kRight,
       gnome_fingers},
      {"the desktop asks for areas on Apple's pad", apple_clickpad(), press_with({{kStripRightX, kStripY}}), kRight,
       gnome_areas},
      {"the desktop turns soft buttons off", clickpad(), press_with({{kStripRightX, kStripY}}), kLeft, gnome_none},
      {"a pad of unknown extent counts fingers", clickpad_of_unknown_extent(), press_with({{1800, 900}, {2300, 900}}),
       kRight},
      {"a press with no finger seen", clickpad(),
       Fingers().at(0).click(true).sync().at(100).click(false).sync(), kLeft},
      {"a pad's own buttons are its own", pad_with_buttons(),
       Fingers(false).at(0).button(BTN_RIGHT, true).sync().at(100).button(BTN_RIGHT, false).sync(), kRight},
  });
}

TEST(TouchpadPress, APressIsNoTap) {
  expect_cases({
      {"a quick press and release of the pad", clickpad(),
       Fingers().at(0).down(0, kMidX, kMidY).sync().at(30).click(true).sync().at(60).click(false).sync().at(90).up(0)
           .sync(),
       kLeft},
      {"a button of the pad's own", pad_with_buttons(),
       Fingers(false).at(0).down(0, 3000, 3000).sync().at(30).button(BTN_LEFT, true).sync().at(60)
           .button(BTN_LEFT, false).sync().at(90).up(0).sync(),
       kLeft},
  });
}

// --- Streams no pad should send ----------------------------------------------------------------

TEST(TouchpadStreams, ImpossibleOrCutShortStreamsLeaveNothingHeld) {
  Fingers positions_without_touch;
  positions_without_touch.at(0).add(EV_ABS, ABS_MT_SLOT, 1).add(EV_ABS, ABS_MT_POSITION_X, 2000)
      .add(EV_ABS, ABS_MT_POSITION_Y, 1400).add(EV_KEY, BTN_TOUCH, 1).add(EV_KEY, BTN_TOOL_FINGER, 1)
      .add(EV_SYN, SYN_REPORT, 0).at(80).add(EV_ABS, ABS_MT_TRACKING_ID, -1).add(EV_KEY, BTN_TOUCH, 0)
      .add(EV_KEY, BTN_TOOL_FINGER, 0).add(EV_SYN, SYN_REPORT, 0);
  Fingers lost_mid_tap;
  lost_mid_tap.at(0).down(0, kMidX, kMidY).sync().at(40).add(EV_SYN, SYN_DROPPED, 0).add(EV_ABS, ABS_MT_SLOT, 0)
      .sync().at(80).up(0).sync();
  Fingers lost_mid_press;
  lost_mid_press.at(0).down(0, kStripRightX, kStripY).sync().at(50).click(true).sync().at(90)
      .add(EV_SYN, SYN_DROPPED, 0).click(false).add(EV_SYN, SYN_REPORT, 0).at(120).up(0).sync();
  Fingers slot_past_the_last;
  slot_past_the_last.at(0).add(EV_ABS, ABS_MT_SLOT, 7).add(EV_ABS, ABS_MT_TRACKING_ID, 5)
      .add(EV_ABS, ABS_MT_POSITION_X, 2000).add(EV_KEY, BTN_TOUCH, 1).add(EV_KEY, BTN_TOOL_FINGER, 1)
      .add(EV_SYN, SYN_REPORT, 0).at(50).add(EV_ABS, ABS_MT_TRACKING_ID, -1).add(EV_KEY, BTN_TOUCH, 0)
      .add(EV_KEY, BTN_TOOL_FINGER, 0).add(EV_SYN, SYN_REPORT, 0);
  Fingers wild_values;
  wild_values.at(0).add(EV_ABS, ABS_MT_SLOT, -3).add(EV_ABS, ABS_MT_TRACKING_ID, 9).add(EV_ABS, ABS_MT_SLOT, 0)
      .add(EV_ABS, ABS_MT_TRACKING_ID, INT_MAX).add(EV_ABS, ABS_MT_POSITION_X, INT_MAX)
      .add(EV_ABS, ABS_MT_POSITION_Y, INT_MIN).add(EV_ABS, ABS_MT_PRESSURE, INT_MIN).add(EV_ABS, ABS_MT_TOOL_TYPE, -7)
      .add(EV_KEY, BTN_TOUCH, 1).add(EV_SYN, SYN_REPORT, 0).at(20).add(EV_ABS, ABS_MT_POSITION_X, INT_MIN)
      .add(EV_ABS, ABS_MT_POSITION_Y, INT_MAX).add(EV_SYN, SYN_REPORT, 0).at(10)
      .add(EV_ABS, ABS_MT_TRACKING_ID, -12345).click(true).add(EV_SYN, SYN_REPORT, 0);
  Fingers time_backwards;
  time_backwards.at(5000).down(0, kMidX, kMidY).sync().at(4900).up(0).sync();
  Fingers ends_mid_frame;
  ends_mid_frame.at(0).down(0, kStripRightX, kStripY).sync().at(50).click(true).sync().at(90).down(1, kMidX, kMidY)
      .click(false);
  Fingers ends_mid_tap;
  ends_mid_tap.at(0).down(0, kMidX, kMidY).sync().at(40).up(0);
  expect_cases({
      {"a slot without a tracking id", clickpad(), positions_without_touch, kNone},
      {"records lost in the middle of a tap", clickpad(), lost_mid_tap, kNone},
      {"records lost while the pad is pressed", clickpad(), lost_mid_press, kRight},
      {"a slot the pad does not have", clickpad(), slot_past_the_last, kNone},
      {"values far out of range", clickpad(), wild_values, {"left_down", "left_up"}},
      {"a clock that goes back", clickpad(), time_backwards, kNone},
      {"a stream that ends in the middle of a frame", clickpad(), ends_mid_frame, {"right_down", "right_up"}},
      {"a stream that ends before the tap's frame", clickpad(), ends_mid_tap, kNone},
  });
}

}  // namespace
