#include "lib/shell_commands.h"

namespace lib {

std::vector<Command> shell_commands() { return {}; }

}  // namespace lib
