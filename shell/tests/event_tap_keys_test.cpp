#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/display_list.h"
#include "platform/keycodes.h"

namespace {

using platform::CGEvent;
using platform::KeyboardState;

TEST(XkbKeyNames, PositionsGiveTheMacKeyCodeOfTheSamePlace) {
  struct Case {
    std::string name;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"AC01", 0},  {"AC06", 4},  {"AB01", 6},  {"AD01", 12}, {"AD06", 16}, {"AE01", 18}, {"AE06", 22},
      {"AE12", 24}, {"AE11", 27}, {"AD12", 30}, {"RTRN", 36}, {"AC11", 39}, {"BKSL", 42}, {"AB10", 44},
      {"TAB", 48},  {"SPCE", 49}, {"TLDE", 50}, {"BKSP", 51}, {"ESC", 53},  {"RWIN", 54}, {"LWIN", 55},
      {"LFSH", 56}, {"CAPS", 57}, {"LALT", 58}, {"LCTL", 59}, {"RTSH", 60}, {"RALT", 61}, {"RCTL", 62},
      {"KPDL", 65}, {"KPMU", 67}, {"KPAD", 69}, {"NMLK", 71}, {"KPDV", 75}, {"KPEN", 76}, {"KPSU", 78},
      {"KP0", 82},  {"KP7", 89},  {"KP8", 91},  {"KP9", 92},  {"LSGT", 10}, {"FK01", 122}, {"UP", 126},
      {std::string("KP0\0", 4), 82}, {"XXXX", platform::kUnknownMacKeyCode}, {"", platform::kUnknownMacKeyCode},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::mac_key_code_for_xkb_name(c.name), c.code) << c.name;
}

// X key codes of the evdev keyboard: 38 "AC01", 50 "LFSH", 62 "RTSH", 64 "LALT", 66 "CAPS".
KeyboardState evdev_keyboard() {
  KeyboardState keyboard;
  for (auto [x, name] : std::vector<std::pair<uint8_t, const char*>>{
           {38, "AC01"}, {50, "LFSH"}, {62, "RTSH"}, {64, "LALT"}, {66, "CAPS"}, {33, "AD10"}})
    keyboard.set_mac_code(x, platform::mac_key_code_for_xkb_name(name));
  return keyboard;
}

TEST(KeyboardState, PressesOfHeldKeysAreAutorepeats) {
  KeyboardState keyboard = evdev_keyboard();
  struct Step {
    uint8_t x;
    bool pressed;
    platform::CGEventType type;
    int64_t autorepeat;
  };
  const std::vector<Step> steps = {{38, true, platform::kCGEventKeyDown, 0},
                                   {38, true, platform::kCGEventKeyDown, 1},
                                   {38, true, platform::kCGEventKeyDown, 1},
                                   {38, false, platform::kCGEventKeyUp, 0},
                                   {38, true, platform::kCGEventKeyDown, 0}};
  for (const auto& s : steps) {
    auto event = keyboard.key_event(s.x, s.pressed);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, s.type);
    EXPECT_EQ(event->keycode, 0);
    EXPECT_EQ(event->autorepeat, s.autorepeat);
  }
}

TEST(KeyboardState, ModifiersAreFlagChangesWithTheirOwnDeviceBits) {
  KeyboardState keyboard = evdev_keyboard();
  struct Step {
    uint8_t x;
    bool pressed;
    bool reported;
    int64_t code;
    platform::CGEventFlags flags;
  };
  const std::vector<Step> steps = {
      {50, true, true, 56, 0x20002},   // Left Shift
      {50, true, false, 0, 0},         // held: no second change
      {62, true, true, 60, 0x20006},   // Right Shift too
      {64, true, true, 58, 0xA0026},   // Left Option
      {50, false, true, 56, 0xA0024},  // Left Shift up
      {62, false, true, 60, 0x80020},
      {62, false, false, 0, 0},        // not held: the flags do not change
      {64, false, true, 58, 0},
  };
  for (const auto& s : steps) {
    auto event = keyboard.key_event(s.x, s.pressed);
    ASSERT_EQ(event.has_value(), s.reported) << int(s.x);
    if (!event) continue;
    EXPECT_EQ(event->type, platform::kCGEventFlagsChanged);
    EXPECT_EQ(event->keycode, s.code);
    EXPECT_EQ(event->flags, s.flags) << int(s.x);
  }
}

TEST(KeyboardState, OrdinaryKeysCarryTheHeldModifiers) {
  KeyboardState keyboard = evdev_keyboard();
  keyboard.key_event(64, true);
  keyboard.key_event(62, true);
  auto p = keyboard.key_event(33, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->keycode, 35);
  EXPECT_EQ(p->flags, 0xA0024u);
}

TEST(KeyboardState, CapsLockIsReportedOncePerChangeOfItsLock) {
  KeyboardState keyboard = evdev_keyboard();
  EXPECT_FALSE(keyboard.key_event(66, true));
  auto on = keyboard.caps_lock_event(true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->type, platform::kCGEventFlagsChanged);
  EXPECT_EQ(on->keycode, 57);
  EXPECT_EQ(on->flags, platform::kCGEventFlagMaskAlphaShift);
  EXPECT_FALSE(keyboard.key_event(66, false));
  EXPECT_FALSE(keyboard.caps_lock_event(true));
  EXPECT_EQ(keyboard.key_event(38, true)->flags, platform::kCGEventFlagMaskAlphaShift);
  auto off = keyboard.caps_lock_event(false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->flags, 0u);
}

TEST(KeyboardState, KeysWithoutANameGiveACodeNoMacKeyHas) {
  KeyboardState keyboard;
  auto event = keyboard.key_event(200, true);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->keycode, platform::kUnknownMacKeyCode);
}

// The XSETTINGS wire format: byte order, serial, count, then each setting.
std::vector<uint8_t> xsettings_blob(bool big_endian) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(big_endian ? v >> (8 * (1 - i)) : v >> (8 * i));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(big_endian ? v >> (8 * (3 - i)) : v >> (8 * i));
  };
  auto name = [&](uint8_t type, const std::string& n) {
    b.push_back(type);
    b.push_back(0);
    u16(static_cast<uint16_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
    while (b.size() % 4) b.push_back(0);
    u32(0);
  };
  b.push_back(big_endian ? 1 : 0);
  b.insert(b.end(), 3, 0);
  u32(5);
  u32(3);
  name(1, "Net/ThemeName");
  u32(7);
  b.insert(b.end(), {'A', 'd', 'w', 'a', 'i', 't', 'a', 0});
  name(2, "Gtk/Colour");
  b.insert(b.end(), 8, 0);
  name(0, "Gdk/WindowScalingFactor");
  u32(2);
  return b;
}

TEST(XSettings, ReadsTheWindowScalingFactorInEitherByteOrder) {
  for (bool big : {false, true}) {
    const auto blob = xsettings_blob(big);
    EXPECT_EQ(platform::xsettings_integer(blob, "Gdk/WindowScalingFactor"), 2) << big;
    EXPECT_EQ(platform::xsettings_integer(blob, "Gdk/Missing"), std::nullopt);
    const std::vector<uint8_t> cut(blob.begin(), blob.end() - 3);
    EXPECT_EQ(platform::xsettings_integer(cut, "Gdk/WindowScalingFactor"), std::nullopt);
  }
}

TEST(DisplayList, LooksUpDisplaysByPointWithHalfOpenBounds) {
  platform::DisplayList list{{{3, {{0, 0}, {1920, 1080}}}, {4, {{1920, 0}, {1280, 1024}}}}, 3};
  struct Case {
    platform::CGPoint point;
    uint32_t found;
    platform::CGDirectDisplayID id;
  };
  for (const auto& c : std::vector<Case>{{{0, 0}, 1, 3}, {{1919.9, 5}, 1, 3}, {{1920, 5}, 1, 4}, {{1920, 1030}, 0, 0}}) {
    platform::CGDirectDisplayID id = 0;
    uint32_t found = 9;
    EXPECT_EQ(platform::CGGetDisplaysWithPoint(list, c.point, 1, &id, &found), platform::kCGErrorSuccess);
    EXPECT_EQ(found, c.found);
    if (c.found) EXPECT_EQ(id, c.id);
  }
  EXPECT_EQ(platform::CGDisplayBounds(list, 4).origin.x, 1920);
  EXPECT_EQ(platform::CGDisplayBounds(list, 99).size.width, 0);
  EXPECT_EQ(platform::CGMainDisplayID(list), 3u);
}

}  // namespace
