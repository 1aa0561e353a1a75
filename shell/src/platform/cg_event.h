#pragma once
#include <cstdint>

// The CoreGraphics shapes the input hook is written against: event types, fields,
// flags and geometry, with the values CoreGraphics gives them. The X11 event tap
// (event_tap.h) produces events of this shape.
namespace platform {

struct CGPoint {
  double x = 0;
  double y = 0;
};

struct CGSize {
  double width = 0;
  double height = 0;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
};

using CGEventType = uint32_t;
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventOtherMouseDown = 25;
inline constexpr CGEventType kCGEventOtherMouseUp = 26;
inline constexpr CGEventType kCGEventOtherMouseDragged = 27;
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

using CGEventMask = uint64_t;
constexpr CGEventMask CGEventMaskBit(CGEventType type) { return type < 64 ? CGEventMask{1} << type : 0; }

using CGEventField = uint32_t;
inline constexpr CGEventField kCGMouseEventDeltaX = 4;
inline constexpr CGEventField kCGMouseEventDeltaY = 5;
inline constexpr CGEventField kCGKeyboardEventAutorepeat = 8;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;

using CGEventFlags = uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;

// Device-dependent bits: which key of a modifier family is held.
inline constexpr CGEventFlags kDeviceLeftControl = 0x01;
inline constexpr CGEventFlags kDeviceLeftShift = 0x02;
inline constexpr CGEventFlags kDeviceRightShift = 0x04;
inline constexpr CGEventFlags kDeviceLeftCommand = 0x08;
inline constexpr CGEventFlags kDeviceRightCommand = 0x10;
inline constexpr CGEventFlags kDeviceLeftAlternate = 0x20;
inline constexpr CGEventFlags kDeviceRightAlternate = 0x40;
inline constexpr CGEventFlags kDeviceRightControl = 0x2000;

// One input event. Only the fields the hook reads are carried.
struct CGEvent {
  CGEventType type = kCGEventNull;
  CGPoint location;
  CGEventFlags flags = 0;
  int64_t delta_x = 0;
  int64_t delta_y = 0;
  int64_t autorepeat = 0;
  int64_t keycode = 0;
};

using CGEventRef = CGEvent*;

inline CGPoint CGEventGetLocation(CGEventRef event) { return event->location; }
inline CGEventFlags CGEventGetFlags(CGEventRef event) { return event->flags; }

inline int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  switch (field) {
    case kCGMouseEventDeltaX:
      return event->delta_x;
    case kCGMouseEventDeltaY:
      return event->delta_y;
    case kCGKeyboardEventAutorepeat:
      return event->autorepeat;
    case kCGKeyboardEventKeycode:
      return event->keycode;
    default:
      return 0;
  }
}

}  // namespace platform
