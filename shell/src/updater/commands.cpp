#include "updater/commands.h"

#include "updater/updater.h"

namespace updater {
namespace {

lib::Outcome check_app_update(lib::CommandContext& context, const lib::Args&) {
  auto info = check_for_update(effects_for(context.app, context.states), *context.states.updater);
  if (!info) return lib::Outcome::rejection(info.error());
  return lib::Outcome::success(to_json(*info));
}

lib::Outcome get_cached_update(lib::CommandContext& context, const lib::Args&) {
  auto info = cached_info(*context.states.updater);
  return lib::Outcome::success(info ? to_json(*info) : lib::Json(nullptr));
}

lib::Outcome install_app_update(lib::CommandContext& context, const lib::Args&) {
  auto failure = install_pending_update(effects_for(context.app, context.states), *context.states.updater);
  return failure ? lib::Outcome::rejection(*failure) : lib::Outcome::success();
}

}  // namespace

std::vector<lib::Command> commands() {
  return {
      {"check_app_update", lib::Thread::Worker, check_app_update},
      {"get_cached_update", lib::Thread::Main, get_cached_update},
      {"install_app_update", lib::Thread::Worker, install_app_update},
  };
}

}  // namespace updater
