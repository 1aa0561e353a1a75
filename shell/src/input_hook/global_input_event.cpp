#include "input_hook/global_input_event.h"

#include <algorithm>
#include <string_view>

namespace input_hook {
namespace {

constexpr std::string_view kLeftHandKeys[] = {
    "Tab",    "KeyQ",   "KeyW",   "KeyE",   "KeyR",    "KeyT",     "KeyA",      "KeyS",     "KeyD",      "KeyF",
    "KeyG",   "KeyZ",   "KeyX",   "KeyC",   "KeyV",    "KeyB",     "Escape",    "Digit1",   "Digit2",    "Digit3",
    "Digit4", "Digit5", "AltLeft", "CapsLock", "MetaLeft", "Backquote", "ShiftLeft", "ControlLeft",
};

void put(dispatch::Json& json, const char* key, const std::optional<std::string>& value) {
  if (value) json[key] = *value;
}

void put(dispatch::Json& json, const char* key, const std::optional<double>& value) {
  if (value) json[key] = *value;
}

}  // namespace

const char* privacy_side(const std::string& code) {
  return std::find(std::begin(kLeftHandKeys), std::end(kLeftHandKeys), code) != std::end(kLeftHandKeys) ? "R" : "L";
}

GlobalInputEvent GlobalInputEvent::key(std::string kind, const std::string& code, bool privacy) {
  GlobalInputEvent event;
  event.kind = std::move(kind);
  if (privacy)
    event.side = privacy_side(code);
  else
    event.code = code;
  return event;
}

dispatch::Json to_json(const GlobalInputEvent& event) {
  dispatch::Json json = dispatch::Json::object();
  json["kind"] = event.kind;
  put(json, "code", event.code);
  put(json, "side", event.side);
  put(json, "button", event.button);
  put(json, "x", event.x);
  put(json, "y", event.y);
  put(json, "relX", event.rel_x);
  put(json, "relY", event.rel_y);
  put(json, "screenW", event.screen_w);
  put(json, "screenH", event.screen_h);
  return json;
}

}  // namespace input_hook
