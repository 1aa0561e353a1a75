#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/cg_event.h"

// The pointer's CG-shaped events, as both the X server's raw events and the kernel's
// devices give them.
namespace platform {

enum class MouseButton { Left, Right, Other };

inline CGEventType mouse_button_type(MouseButton button, bool pressed) {
  switch (button) {
    case MouseButton::Left:
      return pressed ? kCGEventLeftMouseDown : kCGEventLeftMouseUp;
    case MouseButton::Right:
      return pressed ? kCGEventRightMouseDown : kCGEventRightMouseUp;
    default:
      return pressed ? kCGEventOtherMouseDown : kCGEventOtherMouseUp;
  }
}

// A move is a drag of the first held button in the order left, right, any other.
inline CGEventType mouse_move_type(bool left_held, bool right_held, bool other_held) {
  if (left_held) return kCGEventLeftMouseDragged;
  if (right_held) return kCGEventRightMouseDragged;
  if (other_held) return kCGEventOtherMouseDragged;
  return kCGEventMouseMoved;
}

// Motion can come in fractions of a unit (high-resolution mice, scaled touchpads); the CG
// delta fields are whole numbers, so the fractions are carried to the next event.
class DeltaAccumulator {
 public:
  int64_t add(double raw) {
    if (!std::isfinite(raw)) return 0;
    const double total = remainder_ + raw;
    const double whole = std::trunc(total);
    remainder_ = total - whole;
    return static_cast<int64_t>(std::clamp(whole, -9.0e18, 9.0e18));
  }

 private:
  double remainder_ = 0;
};

}  // namespace platform
