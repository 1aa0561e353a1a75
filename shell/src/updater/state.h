#pragma once
#include <atomic>
#include <optional>
#include <string>

#include "lib/guarded.h"

namespace updater {

struct AppUpdateInfo {
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::optional<std::string> pub_date;
  bool can_auto_install = false;
  std::string fallback_url;
};

// A release found newer than this one, waiting to be installed.
struct PendingUpdate {
  std::string version;
  std::string url;
  std::string signature;
};

struct UpdaterState {
  lib::Guarded<std::optional<PendingUpdate>> pending;
  lib::Guarded<std::optional<AppUpdateInfo>> info;
  std::atomic<bool> installing{false};
};

}  // namespace updater
