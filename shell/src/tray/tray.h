#pragma once
#include <optional>
#include <string>

#include "host/host.h"
#include "lib/states.h"

namespace tray {

// Builds the tray icon and its menu; the error text when that fails.
std::optional<std::string> setup_tray(host::App& app, lib::SharedStates& states);

// Wakes this instance: pet window shown, settings window shown and focused, and a
// fresh state snapshot asked of the pet page. Any thread.
void activate_existing_instance(host::App& app);

}  // namespace tray
