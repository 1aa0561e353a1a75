#include "tray/commands.h"

namespace tray {

std::vector<lib::Command> commands() { return {}; }

}  // namespace tray
