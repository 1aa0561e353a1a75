#include "updater/commands.h"

#include "updater/updater.h"

namespace updater {
namespace {

dispatch::Outcome check_app_update(dispatch::CommandContext& context, const dispatch::Args&) {
  auto info = check_for_update(effects_for(context.app, context.states), *context.states.updater);
  if (!info) return dispatch::Outcome::rejection(info.error());
  return dispatch::Outcome::success(to_json(*info));
}

dispatch::Outcome get_cached_update(dispatch::CommandContext& context, const dispatch::Args&) {
  auto info = cached_info(*context.states.updater);
  return dispatch::Outcome::success(info ? to_json(*info) : dispatch::Json(nullptr));
}

dispatch::Outcome install_app_update(dispatch::CommandContext& context, const dispatch::Args&) {
  auto failure = install_pending_update(effects_for(context.app, context.states), *context.states.updater);
  return failure ? dispatch::Outcome::rejection(*failure) : dispatch::Outcome::success();
}

}  // namespace

std::vector<dispatch::Command> commands() {
  return {
      {"check_app_update", dispatch::Thread::Worker, check_app_update},
      {"get_cached_update", dispatch::Thread::Main, get_cached_update},
      {"install_app_update", dispatch::Thread::Worker, install_app_update},
  };
}

}  // namespace updater
