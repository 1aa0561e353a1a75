#include "autostart/commands.h"
#include "input_hook/commands.h"
#include "lib/commands.h"
#include "lib/shell_commands.h"
#include "tray/commands.h"
#include "updater/commands.h"
#include "window_ctl/commands.h"

namespace lib {

dispatch::CommandTable command_table() {
  dispatch::CommandTable table;
  for (auto&& group : {shell_commands(), window_ctl::commands(), input_hook::commands(), tray::commands(),
                       autostart::commands(), updater::commands()})
    table.insert(table.end(), group.begin(), group.end());
  return table;
}

}  // namespace lib
