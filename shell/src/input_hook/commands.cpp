#include "input_hook/commands.h"

#include "input_hook/input_hook.h"

namespace input_hook {

std::vector<dispatch::Command> commands() {
  using dispatch::Outcome;
  using dispatch::Thread;
  return {
      {"set_privacy_mode", Thread::Main,
       [](dispatch::CommandContext& context, const dispatch::Args& args) {
         const bool enabled = args.boolean("enabled");
         context.states.input_hook->privacy_mode.store(enabled, std::memory_order_relaxed);
         return Outcome::success();
       }},
      {"check_input_permission", Thread::Main,
       [](dispatch::CommandContext&, const dispatch::Args&) { return Outcome::success(check_input_permission()); }},
      {"open_input_permission_settings", Thread::Main,
       [](dispatch::CommandContext&, const dispatch::Args&) {
         open_permission_settings();
         return Outcome::success();
       }},
      {"get_input_privilege_status", Thread::Main,
       [](dispatch::CommandContext&, const dispatch::Args&) { return Outcome::success(to_json(InputPrivilegeStatus{})); }},
      {"relaunch_as_admin", Thread::Main,
       [](dispatch::CommandContext&, const dispatch::Args&) { return Outcome::rejection(relaunch_as_admin()); }},
  };
}

}  // namespace input_hook
