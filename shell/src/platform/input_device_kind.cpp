#include "platform/input_device_kind.h"

#include <linux/input.h>

#include <algorithm>
#include <charconv>
#include <climits>

namespace platform {
namespace {

// The kernel writes its unsigned longs; a program built for the same machine has the same.
constexpr unsigned kWordBits = sizeof(unsigned long) * CHAR_BIT;

bool has_all_keys(const CapabilityBits& key, unsigned first, unsigned last) {
  for (unsigned code = first; code <= last; ++code)
    if (!key.has(code)) return false;
  return true;
}

Pointing pointing_of(const DeviceCapabilities& c) {
  const bool left_button = c.ev.has(EV_KEY) && c.key.has(BTN_LEFT);
  const bool absolute_xy = c.ev.has(EV_ABS) && c.abs.has(ABS_X) && c.abs.has(ABS_Y);
  const bool relative_xy = c.ev.has(EV_REL) && c.rel.has(REL_X) && c.rel.has(REL_Y);
  if (absolute_xy) {
    const bool pen = c.key.has(BTN_TOOL_PEN) || c.key.has(BTN_STYLUS);
    const bool finger = c.key.has(BTN_TOOL_FINGER) && c.key.has(BTN_TOUCH);
    if (pen) return Pointing::Absent;
    if (finger && !c.properties.has(INPUT_PROP_DIRECT)) return Pointing::Touchpad;
    if (left_button && !c.key.has(BTN_TOUCH)) return Pointing::Absolute;
    // A touchscreen, or a joystick's axes.
    if (!relative_xy) return Pointing::Absent;
  }
  return relative_xy && left_button ? Pointing::Relative : Pointing::Absent;
}

// Apple's vendor numbers: its own, its Bluetooth one, and Synaptics' on SPI, which the
// kernel's driver for the pads of Apple's laptops gives them.
constexpr uint16_t kAppleVendor = 0x05ac;
constexpr uint16_t kAppleBluetoothVendor = 0x004c;
constexpr uint16_t kSynapticsVendor = 0x06cb;

bool is_apple_touchpad(const DeviceCapabilities& c) {
  return c.vendor == kAppleVendor || (c.bus == BUS_BLUETOOTH && c.vendor == kAppleBluetoothVendor) ||
         (c.bus == BUS_SPI && c.vendor == kSynapticsVendor);
}

TouchpadTraits touchpad_traits_of(const DeviceCapabilities& c) {
  TouchpadTraits traits;
  traits.clickpad = c.properties.has(INPUT_PROP_BUTTONPAD) || (c.key.has(BTN_LEFT) && !c.key.has(BTN_RIGHT));
  traits.multitouch = c.abs.has(ABS_MT_SLOT) && c.abs.has(ABS_MT_POSITION_X) && c.abs.has(ABS_MT_POSITION_Y) &&
                      c.abs.has(ABS_MT_TRACKING_ID);
  traits.touch_pressure = traits.multitouch && c.abs.has(ABS_MT_PRESSURE);
  traits.touch_tool_type = traits.multitouch && c.abs.has(ABS_MT_TOOL_TYPE);
  traits.apple = is_apple_touchpad(c);
  traits.external = !traits.apple && (c.bus == BUS_USB || c.bus == BUS_BLUETOOTH);
  return traits;
}

}  // namespace

std::optional<CapabilityBits> CapabilityBits::parse(std::string_view text) {
  CapabilityBits bits;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\n') {
      ++at;
      continue;
    }
    uint64_t word = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), word, 16);
    if (error != std::errc() || (end < text.data() + text.size() && *end != ' ' && *end != '\n'))
      return std::nullopt;
    bits.words_.push_back(word);
    at = static_cast<size_t>(end - text.data());
  }
  std::reverse(bits.words_.begin(), bits.words_.end());
  return bits;
}

bool CapabilityBits::has(unsigned bit) const {
  const size_t word = bit / kWordBits;
  return word < words_.size() && (words_[word] >> (bit % kWordBits)) & 1;
}

DeviceKind classify_input_device(const DeviceCapabilities& capabilities) {
  DeviceKind kind;
  kind.keyboard = capabilities.ev.has(EV_KEY) && has_all_keys(capabilities.key, KEY_ESC, KEY_S);
  kind.pointing = pointing_of(capabilities);
  kind.caps_lock_led = capabilities.ev.has(EV_LED) && capabilities.led.has(LED_CAPSL);
  if (kind.pointing == Pointing::Touchpad) kind.touchpad = touchpad_traits_of(capabilities);
  return kind;
}

}  // namespace platform
