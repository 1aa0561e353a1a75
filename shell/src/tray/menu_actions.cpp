#include "tray/menu_actions.h"

#include <array>
#include <string_view>
#include <utility>

#include "util/bridge_events.h"

namespace tray {
namespace {

constexpr std::array<std::pair<std::string_view, double>, 4> kScales{{
    {"scale_075", 0.75},
    {"scale_100", 1.0},
    {"scale_125", 1.25},
    {"scale_150", 1.5},
}};

constexpr std::array<std::string_view, 6> kSkinItems{
    "skin_liquid_black", "skin_silver_fold", "skin_british_blue",
    "skin_ink_spider",   "skin_moss_mochi",  "skin_zen_capybara",
};

// Items the pet page acts on itself: their id is the action.
constexpr std::array<std::string_view, 10> kPetActionItems{
    "pomo_toggle",      "pomo_reset",      "trigger_water",    "toggle_privacy",     "toggle_lock",
    "toggle_game_safe", "toggle_lefthand", "toggle_key_sound", "toggle_mouse_sound", "toggle_sleep",
};

template <class List>
bool contains(const List& list, std::string_view id) {
  for (const auto& entry : list)
    if (entry == id) return true;
  return false;
}

void toggle_autostart(const MenuEffects& effects) {
  const autostart::AutostartStatus status = effects.autostart_status();
  if (status.mode == "msix_settings") {
    effects.open_autostart_settings();
    return;
  }
  auto changed = effects.set_autostart(!status.enabled);
  if (!changed) return;
  effects.refresh_tray();
  effects.broadcast(events::kAutostartChanged, autostart::to_json(*changed));
}

}  // namespace

void handle_menu_item(const std::string& id, const MenuEffects& effects) {
  if (id == "quit") {
    effects.quit();
  } else if (id == "open_settings") {
    effects.show_settings_window();
  } else if (id == "open_update") {
    effects.show_settings_window();
    effects.broadcast(events::kOpenUpdateSheet, Json::object());
  } else if (id == "reset_pos") {
    effects.reset_pet_position();
  } else if (id == "toggle_autostart") {
    toggle_autostart(effects);
  } else if (contains(kSkinItems, id)) {
    effects.broadcast(events::kApplyConfig, Json{{"skin", id.substr(std::string_view("skin_").size())}});
  } else if (contains(kPetActionItems, id)) {
    effects.broadcast(events::kPetAction, Json{{"action", id}});
  } else {
    for (const auto& [scale_id, scale] : kScales)
      if (scale_id == id) effects.broadcast(events::kApplyConfig, Json{{"petScale", scale}});
  }
}

}  // namespace tray
