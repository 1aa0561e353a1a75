#pragma once
#include <memory>
#include <optional>
#include <string>

#include "dispatch/shared_states.h"
#include "host/host.h"

namespace tray {

// Builds the tray icon and its menu; the error text when that fails.
std::optional<std::string> setup_tray(host::App& app, dispatch::SharedStates& states);

// Replaces the tray menu with one built from the current state. Any thread; the work
// is done on the main thread. Does nothing before the tray exists.
void refresh_tray_menu(host::App& app, std::shared_ptr<updater::UpdaterState> updater);
void refresh_tray_from_state(host::App& app, std::shared_ptr<updater::UpdaterState> updater);

// The text beside the tray icon; the empty text removes it. Any thread.
void update_title(host::App& app, const std::string& title);

// Brings the settings window forward and asks the pet page for a fresh state snapshot.
void show_settings_window(host::App& app);

// What a click on the tray menu item with this id does. Main thread.
void handle_tray_menu_event(host::App& app, const std::shared_ptr<updater::UpdaterState>& updater,
                            const std::string& id);

// Wakes this instance: pet window shown, settings window shown and focused, and a
// fresh state snapshot asked of the pet page. Any thread.
void activate_existing_instance(host::App& app);

}  // namespace tray
