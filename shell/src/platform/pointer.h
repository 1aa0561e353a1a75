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
  unsigned int buttons = 0;  // Xlib's button and modifier mask
};

// The pointer on the calling thread's own connection; nothing when the query fails.
std::optional<PointerState> query_pointer(_XDisplay* display);

// Whether the button is down; a failed query counts as up.
bool CGEventSourceButtonState(_XDisplay* display, CGEventSourceStateID state, CGMouseButton button);

}  // namespace platform
