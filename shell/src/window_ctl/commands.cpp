#include "window_ctl/commands.h"

namespace window_ctl {

std::vector<lib::Command> commands() { return {}; }

}  // namespace window_ctl
