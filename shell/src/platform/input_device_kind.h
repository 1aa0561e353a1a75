#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// What a kernel input device is, told from the capabilities it announces, as udev tells
// keyboards and mice apart.
namespace platform {

// One capability mask as sysfs writes it: hexadecimal words, most significant first,
// separated by spaces, each as wide as the kernel's long.
class CapabilityBits {
 public:
  CapabilityBits() = default;
  // Nothing when the text is not such a mask.
  static std::optional<CapabilityBits> parse(std::string_view text);
  bool has(unsigned bit) const;

 private:
  std::vector<uint64_t> words_;  // least significant first
};

// The masks under capabilities/ and the properties beside it; a missing file is an empty mask.
struct DeviceCapabilities {
  CapabilityBits ev;
  CapabilityBits key;
  CapabilityBits rel;
  CapabilityBits abs;
  CapabilityBits led;
  CapabilityBits properties;
};

enum class Pointing {
  Absent,
  // Relative motion (a mouse, a pointing stick).
  Relative,
  // One finger's absolute position on a pad; the motion is its travel.
  Touchpad,
  // An absolute position on the screen (a virtual machine's tablet): X knows where it is.
  Absolute,
};

struct DeviceKind {
  bool keyboard = false;
  Pointing pointing = Pointing::Absent;
  bool caps_lock_led = false;

  bool wanted() const { return keyboard || pointing != Pointing::Absent; }
};

// A keyboard has every key from Escape to S; a mouse moves on two axes and has a left
// button; a pad touched by fingers and not by a pen is a touchpad. Touchscreens,
// tablets, joysticks, power buttons, lid switches and media-key devices are neither.
DeviceKind classify_input_device(const DeviceCapabilities& capabilities);

}  // namespace platform
