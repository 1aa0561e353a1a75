#pragma once
#include <cstdint>
#include <optional>

struct _XDisplay;  // Xlib's Display, kept out of this header with its macros

namespace platform {

using CGEventSourceStateID = int32_t;
inline constexpr CGEventSourceStateID kCGEventSourceStateCombinedSessionState = 0;
using CGMouseButton = uint32_t;
inline constexpr CGMouseButton kCGMouseButtonLeft = 0;
inline constexpr CGMouseButton kCGMouseButtonRight = 1;
inline constexpr CGMouseButton kCGMouseButtonCenter = 2;

struct PointerState {
  int32_t x = 0;  // root position in physical pixels
  int32_t y = 0;
  int32_t window_x = 0;  // relative to the queried window's origin
  int32_t window_y = 0;
  unsigned int buttons = 0;  // Xlib's button and modifier mask
};

// The pointer on the calling thread's own connection, also relative to window (the root
// when 0); nothing when the query fails or the pointer is on another screen.
std::optional<PointerState> query_pointer(_XDisplay* display, unsigned long window = 0);

// Whether the button is down; a failed query counts as up.
bool CGEventSourceButtonState(_XDisplay* display, CGEventSourceStateID state, CGMouseButton button);

}  // namespace platform
