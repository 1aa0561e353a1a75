#include "input_hook/commands.h"

namespace input_hook {

std::vector<lib::Command> commands() { return {}; }

}  // namespace input_hook
