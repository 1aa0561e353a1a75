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
// The bus and vendor come from id/ (0 when unknown).
struct DeviceCapabilities {
  CapabilityBits ev;
  CapabilityBits key;
  CapabilityBits rel;
  CapabilityBits abs;
  CapabilityBits led;
  CapabilityBits properties;
  uint16_t bus = 0;
  uint16_t vendor = 0;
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

// What a touchpad's capabilities say about how the desktop's input stack treats it.
struct TouchpadTraits {
  // Pressed as a whole (INPUT_PROP_BUTTONPAD, or a left button without a right one): the
  // desktop decides which button a press is.
  bool clickpad = false;
  // Reports each finger in a slot of its own.
  bool multitouch = false;
  bool touch_pressure = false;
  bool touch_tool_type = false;
  // Apple's touchpads count fingers for a press and have no palm edges.
  bool apple = false;
  // Plugged in over USB or Bluetooth: no palm rests on it.
  bool external = false;
};

struct DeviceKind {
  bool keyboard = false;
  Pointing pointing = Pointing::Absent;
  bool caps_lock_led = false;
  TouchpadTraits touchpad;

  bool wanted() const { return keyboard || pointing != Pointing::Absent; }
};

// A keyboard has every key from Escape to S; a mouse moves on two axes and has a left
// button; a pad touched by fingers and not by a pen is a touchpad. Touchscreens,
// tablets, joysticks, power buttons, lid switches and media-key devices are neither.
DeviceKind classify_input_device(const DeviceCapabilities& capabilities);

}  // namespace platform
