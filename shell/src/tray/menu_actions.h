#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "autostart/autostart.h"
#include "host/expected.h"

namespace tray {

using Json = nlohmann::ordered_json;

// What a menu click can do to the application, so that the click handling stays
// independent of the windows, the event bus and the login item behind it.
struct MenuEffects {
  std::function<void()> quit;
  std::function<void()> show_settings_window;
  std::function<void(const std::string& event, const Json& payload)> broadcast;
  std::function<void()> reset_pet_position;
  std::function<void()> refresh_tray;
  std::function<autostart::AutostartStatus()> autostart_status;
  std::function<host::Expected<autostart::AutostartStatus>(bool enabled)> set_autostart;
  std::function<void()> open_autostart_settings;
};

// The effect of clicking the item with this id; unknown ids do nothing.
void handle_menu_item(const std::string& id, const MenuEffects& effects);

}  // namespace tray
