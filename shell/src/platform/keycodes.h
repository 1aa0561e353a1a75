#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cg_event.h"

namespace platform {

// A key the macOS keyboard has no counterpart for; above every code the hook maps.
inline constexpr uint16_t kUnknownMacKeyCode = 0xFFFF;
inline constexpr uint16_t kMacKeyCapsLock = 57;

// The macOS virtual key code of the key at a physical position, from the position's
// XKB key name ("AC01" is the key right of Caps Lock, whatever the layout prints on it).
uint16_t mac_key_code_for_xkb_name(std::string_view name);

// The XKB key name of a kernel input key code: the name X gives the key numbered
// code + 8, as an X server reading the kernel's devices numbers its keys ("evdev" key
// codes). Empty for codes of keys the macOS keyboard has no counterpart for.
std::string_view xkb_name_of_evdev_code(uint16_t code);
// X numbers a kernel key code this much higher, so only codes up to 247 have an X key.
inline constexpr uint16_t kEvdevToXKeycode = 8;

// The device-dependent flag bit of a modifier key (0 for any other key, Caps Lock included).
CGEventFlags device_bit_of_mac_key(uint16_t mac_code);

// The generic masks of the families whose device bits are set.
CGEventFlags generic_masks_of(CGEventFlags device_bits);

// X key codes to macOS key codes for one keyboard description, plus the keys and
// modifiers this layer has seen held. Turns raw key presses into CG-shaped events.
class KeyboardState {
 public:
  void set_mac_code(uint8_t x_keycode, uint16_t mac_code) { mac_codes_[x_keycode] = mac_code; }
  void clear_mac_codes() { mac_codes_.fill(kUnknownMacKeyCode); }
  uint16_t mac_code(uint8_t x_keycode) const { return mac_codes_[x_keycode]; }

  // The event for a raw press or release, or nothing: Caps Lock is reported when its
  // lock changes, and a modifier whose held state stays as it was changes no flags.
  std::optional<CGEvent> key_event(uint8_t x_keycode, bool pressed);
  // The releases of every key held, which are then held no more.
  void release_held(std::vector<CGEvent>& events);
  // The flags-changed event of Caps Lock when its locked state really changed.
  std::optional<CGEvent> caps_lock_event(bool locked);
  void set_caps_locked(bool locked) { caps_locked_ = locked; }
  bool caps_locked() const { return caps_locked_; }

  CGEventFlags flags() const;

 private:
  std::array<uint16_t, 256> mac_codes_ = filled_unknown();
  std::bitset<256> held_;
  CGEventFlags device_bits_ = 0;
  bool caps_locked_ = false;

  static std::array<uint16_t, 256> filled_unknown() {
    std::array<uint16_t, 256> codes{};
    codes.fill(kUnknownMacKeyCode);
    return codes;
  }
};

// The key codes of a keyboard read from the kernel's devices, numbered as X would.
KeyboardState evdev_keyboard_state();

}  // namespace platform
