#include "tray/commands.h"

#include "tray/tray.h"

namespace tray {

std::vector<dispatch::Command> commands() {
  using dispatch::Outcome;
  return {
      {"update_tray_title", dispatch::Thread::Main,
       [](dispatch::CommandContext& ctx, const dispatch::Args& args) {
         const std::string title = args.text("title");
         update_title(ctx.app, title);
         return Outcome::success();
       }},
      {"open_settings_window", dispatch::Thread::Main,
       [](dispatch::CommandContext& ctx, const dispatch::Args&) {
         show_settings_window(ctx.app);
         return Outcome::success();
       }},
  };
}

}  // namespace tray
