#pragma once
#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.h"
#include "updater/state.h"

namespace tray {

// One entry of the tray menu as the user sees it; ids are all the click handler gets.
struct MenuNode {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  std::vector<MenuNode> children;
};

// Everything the menu shows that can change.
struct MenuInputs {
  std::optional<std::string> update_version;
  autostart::AutostartStatus autostart;
};

// The whole menu, top to bottom.
std::vector<MenuNode> build_menu_model(const MenuInputs& inputs);

std::string autostart_label(const autostart::AutostartStatus& status);

// The newer version the last update check found; nothing when none is known or the
// cached record cannot be read.
std::optional<std::string> offered_update_version(updater::UpdaterState& state);

}  // namespace tray
