#include "autostart/commands.h"

#include "autostart/autostart.h"
#include "tray/tray.h"
#include "util/bridge_events.h"

namespace autostart {

std::vector<dispatch::Command> commands() {
  using dispatch::Outcome;
  return {
      {"get_autostart_status", dispatch::Thread::Main,
       [](dispatch::CommandContext& ctx, const dispatch::Args&) {
         return Outcome::success(to_json(get_status(current_context(ctx.app.config()))));
       }},
      {"set_autostart_enabled", dispatch::Thread::Main,
       [](dispatch::CommandContext& ctx, const dispatch::Args& args) {
         const bool enabled = args.boolean("enabled");
         auto status = switch_and_announce(
             enabled, current_context(ctx.app.config()),
             [&ctx] { tray::refresh_tray_from_state(ctx.app, ctx.states.updater); },
             [&ctx](const Json& payload) { ctx.app.emit(events::kAutostartChanged, payload); });
         if (!status) return Outcome::rejection(status.error());
         return Outcome::success(to_json(*status));
       }},
      {"open_autostart_settings", dispatch::Thread::Main,
       [](dispatch::CommandContext& ctx, const dispatch::Args&) {
         if (auto error = open_system_settings(current_context(ctx.app.config())))
           return Outcome::rejection(*error);
         return Outcome::success();
       }},
  };
}

}  // namespace autostart
