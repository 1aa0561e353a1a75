#include "input_hook/tap_callback.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace input_hook {
namespace {

using namespace platform;

constexpr const char* kKeyNames[93] = {
    "KeyA",         "KeyS",          "KeyD",        "KeyF",          "KeyH",         "KeyG",
    "KeyZ",         "KeyX",          "KeyC",        "KeyV",          nullptr,        "KeyB",
    "KeyQ",         "KeyW",          "KeyE",        "KeyR",          "KeyY",         "KeyT",
    "Digit1",       "Digit2",        "Digit3",      "Digit4",        "Digit6",       "Digit5",
    "Equal",        "Digit9",        "Digit7",      "Minus",         "Digit8",       "Digit0",
    "BracketRight", "KeyO",          "KeyU",        "BracketLeft",   "KeyI",         "KeyP",
    "Enter",        "KeyL",          "KeyJ",        "Quote",         "KeyK",         "Semicolon",
    "Backslash",    "Comma",         "Slash",       "KeyN",          "KeyM",         "Period",
    "Tab",          "Space",         "Backquote",   "Backspace",     nullptr,        "Escape",
    "MetaRight",    "MetaLeft",      "ShiftLeft",   "CapsLock",      "AltLeft",      "ControlLeft",
    "ShiftRight",   "AltRight",      "ControlRight", nullptr,        nullptr,        "NumpadDecimal",
    nullptr,        "NumpadMultiply", nullptr,      "NumpadAdd",     nullptr,        "NumLock",
    nullptr,        nullptr,         nullptr,       "NumpadDivide",  "NumpadEnter",  nullptr,
    "NumpadSubtract", nullptr,       nullptr,       nullptr,         "Numpad0",      "Numpad1",
    "Numpad2",      "Numpad3",       "Numpad4",     "Numpad5",       "Numpad6",      "Numpad7",
    nullptr,        "Numpad8",       "Numpad9",
};

struct ModifierRow {
  int64_t code;
  const char* name;
  CGEventFlags own_bit;
  CGEventFlags family_bits;
  CGEventFlags generic_mask;
};

constexpr ModifierRow kModifiers[] = {
    {54, "MetaRight", 0x10, 0x18, kCGEventFlagMaskCommand},
    {55, "MetaLeft", 0x08, 0x18, kCGEventFlagMaskCommand},
    {56, "ShiftLeft", 0x02, 0x06, kCGEventFlagMaskShift},
    {57, "CapsLock", 0, 0, kCGEventFlagMaskAlphaShift},
    {58, "AltLeft", 0x20, 0x60, kCGEventFlagMaskAlternate},
    {59, "ControlLeft", 0x01, 0x2001, kCGEventFlagMaskControl},
    {60, "ShiftRight", 0x04, 0x06, kCGEventFlagMaskShift},
    {61, "AltRight", 0x40, 0x60, kCGEventFlagMaskAlternate},
    {62, "ControlRight", 0x2000, 0x2001, kCGEventFlagMaskControl},
};

int64_t clamp_to_i32(int64_t value) {
  return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

bool privacy_on(const TapCtx& ctx) { return ctx.hook_state->privacy_mode.load(std::memory_order_relaxed); }

void send(TapCtx& ctx, GlobalInputEvent event) { ctx.sender.try_send(std::move(event)); }

void send_button(TapCtx& ctx, const char* kind, const char* button) {
  GlobalInputEvent event;
  event.kind = kind;
  event.button = button;
  send(ctx, std::move(event));
}

// The pointer relative to the pet window, when its geometry can be read right now.
std::optional<std::pair<double, double>> window_relative(TapCtx& ctx, double x, double y) {
  if (!ctx.window_state) return std::nullopt;
  auto geom = ctx.window_state->geom.try_with([](std::optional<window_ctl::PetWindowGeom>& g) { return g; });
  if (!geom || !*geom) return std::nullopt;
  return std::pair{x - (*geom)->x, y - (*geom)->y};
}

void on_mouse_move(CGEventTapProxy proxy, CGEventRef event, TapCtx& ctx) {
  const CGPoint location = CGEventGetLocation(event);
  const int64_t dx = clamp_to_i32(CGEventGetIntegerValueField(event, kCGMouseEventDeltaX));
  const int64_t dy = clamp_to_i32(CGEventGetIntegerValueField(event, kCGMouseEventDeltaY));

  const DisplayList no_displays;
  const DisplayList& displays = proxy ? proxy->displays : no_displays;
  CGDirectDisplayID display = 0;
  uint32_t found = 0;
  if (CGGetDisplaysWithPoint(displays, location, 1, &display, &found) != kCGErrorSuccess || found == 0)
    display = CGMainDisplayID(displays);
  const CGRect bounds = CGDisplayBounds(displays, display);

  ctx.tracker.try_with([&](MouseGazeTracker& tracker) {
    const int32_t px = round_to_pixel(location.x);
    const int32_t py = round_to_pixel(location.y);
    const double ox = bounds.origin.x, oy = bounds.origin.y;
    const double w = std::max(bounds.size.width, 1.0);
    const double h = std::max(bounds.size.height, 1.0);
    const double cx = std::clamp(static_cast<double>(px), ox, ox + w);
    const double cy = std::clamp(static_cast<double>(py), oy, oy + h);

    if (!tracker.initialized || tracker.last_point != std::pair{px, py}) {
      tracker.virtual_x = cx;
      tracker.virtual_y = cy;
      tracker.last_point = std::pair{px, py};
      tracker.initialized = true;
    } else {
      if (dx == 0 && dy == 0) return false;
      tracker.virtual_x = std::clamp(tracker.virtual_x + 1.4 * static_cast<double>(dx), ox, ox + w);
      tracker.virtual_y = std::clamp(tracker.virtual_y + 1.4 * static_cast<double>(dy), oy, oy + h);
    }
    const double point_x = tracker.virtual_x;
    const double point_y = tracker.virtual_y;

    const MonotonicTime now = ctx.now();
    if (tracker.last_emit) {
      const auto elapsed = std::max(now - *tracker.last_emit, MonotonicTime::duration::zero());
      if (elapsed < kMouseMoveSpacing) return false;
    }
    tracker.last_emit = now;

    GlobalInputEvent move;
    move.kind = "mouse_move";
    move.x = std::min(w, std::max(0.0, point_x - ox));
    move.y = std::min(h, std::max(0.0, point_y - oy));
    if (auto rel = window_relative(ctx, point_x, point_y)) {
      move.rel_x = rel->first;
      move.rel_y = rel->second;
    }
    move.screen_w = w;
    move.screen_h = h;
    send(ctx, std::move(move));
    return true;
  });
}

void on_key(CGEventRef event, bool down, TapCtx& ctx) {
  if (down && CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0) return;
  const char* name = web_key_name(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
  if (!name) return;
  if (down && std::string_view(name) == "KeyP") {
    const CGEventFlags flags = CGEventGetFlags(event);
    if ((flags & kCGEventFlagMaskShift) && (flags & kCGEventFlagMaskAlternate)) {
      GlobalInputEvent toggle;
      toggle.kind = "privacy_toggle";
      send(ctx, std::move(toggle));
      return;
    }
  }
  send(ctx, GlobalInputEvent::key(down ? "key_down" : "key_up", name, privacy_on(ctx)));
}

void on_flags_changed(CGEventRef event, TapCtx& ctx) {
  const int64_t code = CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode);
  const CGEventFlags flags = CGEventGetFlags(event);
  for (const auto& row : kModifiers) {
    if (row.code != code) continue;
    const bool down = (flags & row.family_bits) ? (flags & row.own_bit) != 0 : (flags & row.generic_mask) != 0;
    send(ctx, GlobalInputEvent::key(down ? "key_down" : "key_up", row.name, privacy_on(ctx)));
    return;
  }
}

void dispatch(CGEventTapProxy proxy, CGEventType type, CGEventRef event, TapCtx& ctx) {
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    if (ctx.tap) CGEventTapEnable(ctx.tap, true);
    return;
  }
  if (!event) return;
  switch (type) {
    case kCGEventLeftMouseDown:
      send_button(ctx, "mouse_down", "left");
      break;
    case kCGEventLeftMouseUp:
      send_button(ctx, "mouse_up", "left");
      break;
    case kCGEventRightMouseDown:
      send_button(ctx, "mouse_down", "right");
      break;
    case kCGEventRightMouseUp:
      send_button(ctx, "mouse_up", "right");
      break;
    case kCGEventMouseMoved:
    case kCGEventLeftMouseDragged:
    case kCGEventRightMouseDragged:
    case kCGEventOtherMouseDragged:
      on_mouse_move(proxy, event, ctx);
      break;
    case kCGEventKeyDown:
    case kCGEventKeyUp:
      on_key(event, type == kCGEventKeyDown, ctx);
      break;
    case kCGEventFlagsChanged:
      on_flags_changed(event, ctx);
      break;
    default:
      break;
  }
}

}  // namespace

const char* web_key_name(int64_t mac_code) {
  if (mac_code < 0 || mac_code >= static_cast<int64_t>(std::size(kKeyNames))) return nullptr;
  return kKeyNames[mac_code];
}

CGEventRef tap_callback(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info) {
  auto* ctx = static_cast<TapCtx*>(user_info);
  if (!ctx) return event;
  // Nothing may escape into the tap's run loop. A failure under the tracker lock has
  // already made that lock unusable, which stops mouse moves for good.
  try {
    dispatch(proxy, type, event, *ctx);
  } catch (...) {
  }
  return event;
}

}  // namespace input_hook
