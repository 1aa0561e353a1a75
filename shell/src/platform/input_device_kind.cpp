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
  return kind;
}

}  // namespace platform
