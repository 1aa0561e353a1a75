#include "tray/commands.h"

#include "tray/tray.h"

namespace tray {

std::vector<lib::Command> commands() {
  using lib::Outcome;
  return {
      {"update_tray_title", lib::Thread::Main,
       [](lib::CommandContext& ctx, const lib::Args& args) {
         const std::string title = args.text("title");
         update_title(ctx.app, title);
         return Outcome::success();
       }},
      {"open_settings_window", lib::Thread::Main,
       [](lib::CommandContext& ctx, const lib::Args&) {
         show_settings_window(ctx.app);
         return Outcome::success();
       }},
  };
}

}  // namespace tray
