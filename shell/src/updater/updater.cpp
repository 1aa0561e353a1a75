#include "updater/updater.h"

#include <thread>

#include "single_instance/single_instance.h"
#include "tray/tray.h"
#include "updater/facility.h"
#include "updater/program_file.h"
#include "updater/progress.h"
#include "util/bridge_events.h"

namespace updater {
namespace {

AppUpdateInfo offer_record(const Update& update) {
  AppUpdateInfo info;
  info.has_update = true;
  info.current_version = update.current_version;
  info.latest_version = update.version;
  info.notes = update.notes.value_or("");
  info.pub_date = update.pub_date;
  info.fallback_url = kFallbackUrl;
  return info;
}

void send_progress(const UpdateEffects& effects, const UpdateProgressEvent& event) {
  effects.broadcast(events::kAppUpdateProgress, to_json(event));
}

// The update to install: the pending one, else one a fresh check finds. The text is
// the rejection when there is none.
host::Expected<Update> update_to_install(const UpdateEffects& effects, UpdaterState& state) {
  using Result = host::Expected<Update>;
  if (auto pending = take_pending(state)) return Result::ok(std::move(*pending));
  auto updater = make_updater(effects.settings);
  if (!updater) return Result::fail("初始化更新模块失败：" + updater.error());
  auto found = check(*updater);
  if (!found) return Result::fail("获取更新包失败：" + found.error());
  if (!*found) return Result::fail("当前已是最新版本，无需更新");
  return Result::ok(**found);
}

std::string fail_install(const UpdateEffects& effects, UpdaterState& state, const std::string& facility_text) {
  const std::string text = "更新安装失败：" + facility_text;
  send_progress(effects, error_record(text));
  state.installing = false;
  return text;
}

}  // namespace

UpdateEffects effects_for(host::App& app, dispatch::SharedStates& states) {
  UpdateEffects effects;
  effects.settings = settings_from(app.config());
  effects.program = app.program_path();
  effects.broadcast = [&app](const std::string& event, const Json& payload) { app.emit(event, payload); };
  effects.refresh_tray = [&app, updater = states.updater] { tray::refresh_tray_menu(app, updater); };
  effects.release_single_instance = [&states] { single_instance::release_single_instance(states); };
  effects.restart = [&app, program = effects.program] {
    app.restart([program] { restore_previous_program(program); });
    // The process ends from the main loop; this task never answers.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
  return effects;
}

AppUpdateInfo up_to_date(const UpdaterSettings& settings) {
  AppUpdateInfo info;
  info.current_version = settings.current_version;
  info.latest_version = settings.current_version;
  info.fallback_url = kFallbackUrl;
  return info;
}

host::Expected<AppUpdateInfo> check_for_update(const UpdateEffects& effects, UpdaterState& state) {
  using Result = host::Expected<AppUpdateInfo>;
  auto updater = make_updater(effects.settings);
  if (!updater) return Result::fail("初始化更新模块失败：" + updater.error());
  auto found = check(*updater);
  if (!found) return Result::fail("检查更新失败：" + found.error());
  if (!*found) {
    AppUpdateInfo info = up_to_date(effects.settings);
    set_pending(state, std::nullopt, info);
    effects.refresh_tray();
    return Result::ok(info);
  }
  AppUpdateInfo info = offer_record(**found);
  set_pending(state, **found, info);
  effects.refresh_tray();
  effects.broadcast(events::kAppUpdateAvailable, to_json(info));
  return Result::ok(info);
}

void check_for_update_silent(const UpdateEffects& effects, UpdaterState& state) {
  std::this_thread::sleep_for(effects.startup_delay);
  check_for_update(effects, state);
}

host::ErrorText install_pending_update(const UpdateEffects& effects, UpdaterState& state) {
  if (state.installing.exchange(true)) return "更新正在下载安装中，请稍候";
  auto update = update_to_install(effects, state);
  if (!update) {
    state.installing = false;
    return update.error();
  }
  auto updater = make_updater(effects.settings);
  if (!updater) {
    state.installing = false;
    return "初始化更新模块失败：" + updater.error();
  }
  // Nothing can be put in place there, so the user is sent to download it by hand at once.
  if (auto unwritable = check_program_folder(effects.program))
    return fail_install(effects, state, *unwritable + "，请前往 " + kFallbackUrl + " 手动下载新版本");

  send_progress(effects, connecting_record());
  DownloadProgress progress;
  InstallCallbacks callbacks;
  callbacks.on_piece = [&](std::size_t n, std::optional<std::uint64_t> announced) {
    if (auto record = progress.add(n, announced)) send_progress(effects, *record);
  };
  callbacks.on_downloaded = [&] { send_progress(effects, installing_record()); };
  if (auto failure = download_and_install(*updater, *update, effects.program, callbacks))
    return fail_install(effects, state, *failure);

  // Only now, with the new program in place, may the restarted one take the lock.
  effects.release_single_instance();
  set_pending(state, std::nullopt, std::nullopt);
  effects.refresh_tray();
  send_progress(effects, restarting_record());
  std::this_thread::sleep_for(effects.restart_delay);
  effects.restart();
  return std::nullopt;
}

}  // namespace updater
