#pragma once
// CG-shaped events as short names a test can compare: "key_down 0 0x20002", "left_up",
// "moved 10,-5".
#include <cstdio>
#include <string>

#include "platform/cg_event.h"

namespace cg_event_names {

using platform::CGEvent;

inline std::string describe(const CGEvent& e) {
  const auto key = [&](const char* kind) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %lld%s 0x%llx", kind, static_cast<long long>(e.keycode),
                  e.autorepeat ? " repeat" : "", static_cast<unsigned long long>(e.flags));
    return std::string(text);
  };
  const auto move = [&](const char* kind) {
    return std::string(kind) + " " + std::to_string(e.delta_x) + "," + std::to_string(e.delta_y);
  };
  switch (e.type) {
    case platform::kCGEventKeyDown:
      return key("key_down");
    case platform::kCGEventKeyUp:
      return key("key_up");
    case platform::kCGEventFlagsChanged:
      return key("flags");
    case platform::kCGEventLeftMouseDown:
      return "left_down";
    case platform::kCGEventLeftMouseUp:
      return "left_up";
    case platform::kCGEventRightMouseDown:
      return "right_down";
    case platform::kCGEventRightMouseUp:
      return "right_up";
    case platform::kCGEventOtherMouseDown:
      return "other_down";
    case platform::kCGEventOtherMouseUp:
      return "other_up";
    case platform::kCGEventMouseMoved:
      return move("moved");
    case platform::kCGEventLeftMouseDragged:
      return move("left_dragged");
    case platform::kCGEventRightMouseDragged:
      return move("right_dragged");
    case platform::kCGEventOtherMouseDragged:
      return move("other_dragged");
    default:
      return "type " + std::to_string(e.type);
  }
}

}  // namespace cg_event_names
