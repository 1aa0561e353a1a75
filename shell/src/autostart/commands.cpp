#include "autostart/commands.h"

namespace autostart {

std::vector<lib::Command> commands() { return {}; }

}  // namespace autostart
