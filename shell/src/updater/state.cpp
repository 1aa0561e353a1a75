#include "updater/state.h"

#include <utility>

namespace updater {

Json to_json(const AppUpdateInfo& info) {
  Json record;
  record["hasUpdate"] = info.has_update;
  record["currentVersion"] = info.current_version;
  record["latestVersion"] = info.latest_version;
  record["notes"] = info.notes;
  record["pubDate"] = info.pub_date ? Json(*info.pub_date) : Json(nullptr);
  record["canAutoInstall"] = info.can_auto_install;
  record["fallbackUrl"] = info.fallback_url;
  return record;
}

std::optional<AppUpdateInfo> cached_info(UpdaterState& state) {
  auto copy = state.info.copy();
  return copy ? *copy : std::nullopt;
}

void set_pending(UpdaterState& state, std::optional<Update> update, std::optional<AppUpdateInfo> info) {
  state.pending.set(std::move(update));
  state.info.set(std::move(info));
}

std::optional<Update> take_pending(UpdaterState& state) {
  auto taken = state.pending.with([](std::optional<Update>& pending) { return std::exchange(pending, std::nullopt); });
  return taken ? *taken : std::nullopt;
}

std::optional<std::string> available_version(UpdaterState& state) {
  auto version = state.info.with([](const std::optional<AppUpdateInfo>& info) -> std::optional<std::string> {
    if (info && info->has_update) return info->latest_version;
    return std::nullopt;
  });
  return version ? *version : std::nullopt;
}

}  // namespace updater
