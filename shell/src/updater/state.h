#pragma once
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/guarded.h"

namespace updater {

using Json = nlohmann::ordered_json;

// The answer of an update check, as the pages receive it.
struct AppUpdateInfo {
  bool has_update = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::optional<std::string> pub_date;
  bool can_auto_install = true;
  std::string fallback_url;
};

// Keys in the record's own order; every key is always present.
Json to_json(const AppUpdateInfo& info);

// A release newer than the running one, as a check found it: what the records show and
// what the install needs.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // already in the records' text form
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

struct UpdaterState {
  util::Guarded<std::optional<Update>> pending;
  util::Guarded<std::optional<AppUpdateInfo>> info;
  std::atomic<bool> installing{false};
};

// A copy of the last successful check's record; nothing before one or when its lock is unusable.
std::optional<AppUpdateInfo> cached_info(UpdaterState& state);

// Replaces pending, lets that lock go, then replaces info. An unusable lock skips its half.
void set_pending(UpdaterState& state, std::optional<Update> update, std::optional<AppUpdateInfo> info);

// The pending update, leaving none behind.
std::optional<Update> take_pending(UpdaterState& state);

// The newer version the cached record offers, if it offers one.
std::optional<std::string> available_version(UpdaterState& state);

}  // namespace updater
