#include "input_hook/commands.h"

#include "input_hook/input_hook.h"

namespace input_hook {

std::vector<lib::Command> commands() {
  using lib::Outcome;
  using lib::Thread;
  return {
      {"set_privacy_mode", Thread::Main,
       [](lib::CommandContext& context, const lib::Args& args) {
         const bool enabled = args.boolean("enabled");
         context.states.input_hook->privacy_mode.store(enabled, std::memory_order_relaxed);
         return Outcome::success();
       }},
      {"check_input_permission", Thread::Main,
       [](lib::CommandContext&, const lib::Args&) { return Outcome::success(check_input_permission()); }},
      {"open_input_permission_settings", Thread::Main,
       [](lib::CommandContext&, const lib::Args&) {
         open_permission_settings();
         return Outcome::success();
       }},
      {"get_input_privilege_status", Thread::Main,
       [](lib::CommandContext&, const lib::Args&) { return Outcome::success(to_json(InputPrivilegeStatus{})); }},
      {"relaunch_as_admin", Thread::Main,
       [](lib::CommandContext&, const lib::Args&) { return Outcome::rejection(relaunch_as_admin()); }},
  };
}

}  // namespace input_hook
