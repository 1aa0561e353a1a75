#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "dispatch/shared_states.h"
#include "host/expected.h"
#include "host/host.h"
#include "updater/settings.h"
#include "updater/state.h"

namespace updater {

// What the update check and the install do to the rest of the application.
struct UpdateEffects {
  UpdaterSettings settings;
  std::string program;  // the running program's file, which an install replaces
  std::function<void(const std::string& event, const Json& payload)> broadcast;
  std::function<void()> refresh_tray;
  std::function<void()> release_single_instance;
  // Ends this process and starts the program file again with the same arguments.
  std::function<void()> restart;
  std::chrono::milliseconds restart_delay{220};
  std::chrono::milliseconds startup_delay{5000};
};

UpdateEffects effects_for(host::App& app, dispatch::SharedStates& states);

// The record that says the running version is the newest.
AppUpdateInfo up_to_date(const UpdaterSettings& settings);

// Checks the endpoints; stores the result, rebuilds the tray menu and announces a
// newer version. A failure leaves the cached result as it was.
host::Expected<AppUpdateInfo> check_for_update(const UpdateEffects& effects, UpdaterState& state);

// The start-up check: waits, then checks; the answer is dropped.
void check_for_update_silent(const UpdateEffects& effects, UpdaterState& state);

// Installs the pending update (or a freshly checked one) with progress records and
// restarts; the rejection text on failure. The application's restart never returns.
host::ErrorText install_pending_update(const UpdateEffects& effects, UpdaterState& state);

}  // namespace updater
