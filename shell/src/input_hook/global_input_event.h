#pragma once
#include <optional>
#include <string>

#include "dispatch/dispatcher.h"

namespace input_hook {

// The payload of "global-input". Absent fields are left out of its JSON object.
struct GlobalInputEvent {
  std::string kind;
  std::optional<std::string> code;
  std::optional<std::string> side;
  std::optional<std::string> button;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> rel_x;
  std::optional<double> rel_y;
  std::optional<double> screen_w;
  std::optional<double> screen_h;

  // A key event: the key's name, or in privacy mode only the hand that types it.
  static GlobalInputEvent key(std::string kind, const std::string& code, bool privacy);
};

// The hand side of a key in privacy mode: "R" for the keys of the user's left hand
// (the pet faces the user, so they are its right paw's), "L" for every other key.
const char* privacy_side(const std::string& code);

dispatch::Json to_json(const GlobalInputEvent& event);

}  // namespace input_hook
