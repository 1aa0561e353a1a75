#include "platform/keycodes.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {
namespace {

struct NamedKey {
  std::string_view xkb_name;
  uint16_t mac_code;
};

// Positions on a PC keyboard, by XKB key name, and the macOS key at the same place.
// The key left of 1 is the ANSI grave key (50) and the extra ISO key left of Z the
// ISO section key (10), as a PC keyboard's keys are labelled.
constexpr NamedKey kNamedKeys[] = {
    {"AC01", 0},   {"AC02", 1},   {"AC03", 2},   {"AC04", 3},   {"AC06", 4},   {"AC05", 5},   {"AB01", 6},
    {"AB02", 7},   {"AB03", 8},   {"AB04", 9},   {"LSGT", 10},  {"AB05", 11},  {"AD01", 12},  {"AD02", 13},
    {"AD03", 14},  {"AD04", 15},  {"AD06", 16},  {"AD05", 17},  {"AE01", 18},  {"AE02", 19},  {"AE03", 20},
    {"AE04", 21},  {"AE06", 22},  {"AE05", 23},  {"AE12", 24},  {"AE09", 25},  {"AE07", 26},  {"AE11", 27},
    {"AE08", 28},  {"AE10", 29},  {"AD12", 30},  {"AD09", 31},  {"AD07", 32},  {"AD11", 33},  {"AD08", 34},
    {"AD10", 35},  {"RTRN", 36},  {"AC09", 37},  {"AC07", 38},  {"AC11", 39},  {"AC08", 40},  {"AC10", 41},
    {"BKSL", 42},  {"AC12", 42},  {"AB08", 43},  {"AB10", 44},  {"AB06", 45},  {"AB07", 46},  {"AB09", 47},
    {"TAB", 48},   {"SPCE", 49},  {"TLDE", 50},  {"BKSP", 51},  {"ESC", 53},   {"RWIN", 54},  {"LWIN", 55},
    {"LFSH", 56},  {"CAPS", 57},  {"LALT", 58},  {"LCTL", 59},  {"RTSH", 60},  {"RALT", 61},  {"RCTL", 62},
    {"FK17", 64},  {"KPDL", 65},  {"KPMU", 67},  {"KPAD", 69},  {"NMLK", 71},  {"VOL+", 72},  {"VOL-", 73},
    {"MUTE", 74},  {"KPDV", 75},  {"KPEN", 76},  {"KPSU", 78},  {"FK18", 79},  {"FK19", 80},  {"KPEQ", 81},
    {"KP0", 82},   {"KP1", 83},   {"KP2", 84},   {"KP3", 85},   {"KP4", 86},   {"KP5", 87},   {"KP6", 88},
    {"KP7", 89},   {"FK20", 90},  {"KP8", 91},   {"KP9", 92},   {"AE13", 93},  {"AB11", 94},  {"KPCO", 95},
    {"FK05", 96},  {"FK06", 97},  {"FK07", 98},  {"FK03", 99},  {"FK08", 100}, {"FK09", 101}, {"FK11", 103},
    {"FK13", 105}, {"FK16", 106}, {"FK14", 107}, {"FK10", 109}, {"COMP", 110}, {"MENU", 110}, {"FK12", 111},
    {"FK15", 113}, {"INS", 114},  {"HOME", 115}, {"PGUP", 116}, {"DELE", 117}, {"FK04", 118}, {"END", 119},
    {"FK02", 120}, {"PGDN", 121}, {"FK01", 122}, {"LEFT", 123}, {"RGHT", 124}, {"DOWN", 125}, {"UP", 126},
};

struct EvdevKey {
  uint16_t code;
  std::string_view xkb_name;
};

// Kernel key codes and the names of the "evdev" key codes for the keys above, in code order.
constexpr EvdevKey kEvdevKeys[] = {
    {1, "ESC"},   {2, "AE01"},  {3, "AE02"},  {4, "AE03"},  {5, "AE04"},  {6, "AE05"},  {7, "AE06"},
    {8, "AE07"},  {9, "AE08"},  {10, "AE09"}, {11, "AE10"}, {12, "AE11"}, {13, "AE12"}, {14, "BKSP"},
    {15, "TAB"},  {16, "AD01"}, {17, "AD02"}, {18, "AD03"}, {19, "AD04"}, {20, "AD05"}, {21, "AD06"},
    {22, "AD07"}, {23, "AD08"}, {24, "AD09"}, {25, "AD10"}, {26, "AD11"}, {27, "AD12"}, {28, "RTRN"},
    {29, "LCTL"}, {30, "AC01"}, {31, "AC02"}, {32, "AC03"}, {33, "AC04"}, {34, "AC05"}, {35, "AC06"},
    {36, "AC07"}, {37, "AC08"}, {38, "AC09"}, {39, "AC10"}, {40, "AC11"}, {41, "TLDE"}, {42, "LFSH"},
    {43, "BKSL"}, {44, "AB01"}, {45, "AB02"}, {46, "AB03"}, {47, "AB04"}, {48, "AB05"}, {49, "AB06"},
    {50, "AB07"}, {51, "AB08"}, {52, "AB09"}, {53, "AB10"}, {54, "RTSH"}, {55, "KPMU"}, {56, "LALT"},
    {57, "SPCE"}, {58, "CAPS"}, {59, "FK01"}, {60, "FK02"}, {61, "FK03"}, {62, "FK04"}, {63, "FK05"},
    {64, "FK06"}, {65, "FK07"}, {66, "FK08"}, {67, "FK09"}, {68, "FK10"}, {69, "NMLK"}, {71, "KP7"},
    {72, "KP8"},  {73, "KP9"},  {74, "KPSU"}, {75, "KP4"},  {76, "KP5"},  {77, "KP6"},  {78, "KPAD"},
    {79, "KP1"},  {80, "KP2"},  {81, "KP3"},  {82, "KP0"},  {83, "KPDL"}, {86, "LSGT"}, {87, "FK11"},
    {88, "FK12"}, {89, "AB11"}, {96, "KPEN"}, {97, "RCTL"}, {98, "KPDV"}, {100, "RALT"}, {102, "HOME"},
    {103, "UP"},  {104, "PGUP"}, {105, "LEFT"}, {106, "RGHT"}, {107, "END"}, {108, "DOWN"}, {109, "PGDN"},
    {110, "INS"}, {111, "DELE"}, {113, "MUTE"}, {114, "VOL-"}, {115, "VOL+"}, {117, "KPEQ"}, {124, "AE13"},
    {125, "LWIN"}, {126, "RWIN"}, {127, "COMP"}, {183, "FK13"}, {184, "FK14"}, {185, "FK15"}, {186, "FK16"},
    {187, "FK17"}, {188, "FK18"}, {189, "FK19"}, {190, "FK20"},
};

struct ModifierBit {
  uint16_t mac_code;
  CGEventFlags device_bit;
};

constexpr ModifierBit kModifierBits[] = {
    {54, kDeviceRightCommand}, {55, kDeviceLeftCommand},    {56, kDeviceLeftShift},
    {58, kDeviceLeftAlternate}, {59, kDeviceLeftControl},   {60, kDeviceRightShift},
    {61, kDeviceRightAlternate}, {62, kDeviceRightControl},
};

struct Family {
  CGEventFlags device_bits;
  CGEventFlags generic_mask;
};

constexpr Family kFamilies[] = {
    {kDeviceLeftShift | kDeviceRightShift, kCGEventFlagMaskShift},
    {kDeviceLeftControl | kDeviceRightControl, kCGEventFlagMaskControl},
    {kDeviceLeftAlternate | kDeviceRightAlternate, kCGEventFlagMaskAlternate},
    {kDeviceLeftCommand | kDeviceRightCommand, kCGEventFlagMaskCommand},
};

}  // namespace

uint16_t mac_key_code_for_xkb_name(std::string_view name) {
  // XKB pads key names with NULs to four bytes.
  name = name.substr(0, std::min(name.find('\0'), name.size()));
  for (const auto& key : kNamedKeys)
    if (key.xkb_name == name) return key.mac_code;
  return kUnknownMacKeyCode;
}

std::string_view xkb_name_of_evdev_code(uint16_t code) {
  const auto* key = std::lower_bound(std::begin(kEvdevKeys), std::end(kEvdevKeys), code,
                                     [](const EvdevKey& k, uint16_t c) { return k.code < c; });
  return key != std::end(kEvdevKeys) && key->code == code ? key->xkb_name : std::string_view();
}

CGEventFlags device_bit_of_mac_key(uint16_t mac_code) {
  for (const auto& m : kModifierBits)
    if (m.mac_code == mac_code) return m.device_bit;
  return 0;
}

CGEventFlags generic_masks_of(CGEventFlags device_bits) {
  CGEventFlags masks = 0;
  for (const auto& f : kFamilies)
    if (device_bits & f.device_bits) masks |= f.generic_mask;
  return masks;
}

CGEventFlags KeyboardState::flags() const {
  return device_bits_ | generic_masks_of(device_bits_) | (caps_locked_ ? kCGEventFlagMaskAlphaShift : 0);
}

std::optional<CGEvent> KeyboardState::key_event(uint8_t x_keycode, bool pressed) {
  const uint16_t mac = mac_codes_[x_keycode];
  const bool was_held = held_[x_keycode];
  held_[x_keycode] = pressed;
  if (mac == kMacKeyCapsLock) return std::nullopt;

  CGEvent event;
  event.keycode = mac;
  if (CGEventFlags bit = device_bit_of_mac_key(mac)) {
    // Flags change only when a modifier's held state does.
    if (pressed == was_held) return std::nullopt;
    device_bits_ = pressed ? device_bits_ | bit : device_bits_ & ~bit;
    event.type = kCGEventFlagsChanged;
  } else {
    event.type = pressed ? kCGEventKeyDown : kCGEventKeyUp;
    event.autorepeat = pressed && was_held ? 1 : 0;
  }
  event.flags = flags();
  return event;
}

void KeyboardState::release_held(std::vector<CGEvent>& events) {
  for (size_t code = 0; code < held_.size(); ++code) {
    if (!held_[code]) continue;
    if (auto event = key_event(static_cast<uint8_t>(code), false)) events.push_back(*event);
  }
}

KeyboardState evdev_keyboard_state() {
  KeyboardState keyboard;
  for (const auto& key : kEvdevKeys)
    keyboard.set_mac_code(static_cast<uint8_t>(key.code + kEvdevToXKeycode), mac_key_code_for_xkb_name(key.xkb_name));
  return keyboard;
}

std::optional<CGEvent> KeyboardState::caps_lock_event(bool locked) {
  if (locked == caps_locked_) return std::nullopt;
  caps_locked_ = locked;
  CGEvent event;
  event.type = kCGEventFlagsChanged;
  event.keycode = kMacKeyCapsLock;
  event.flags = flags();
  return event;
}

}  // namespace platform
