#pragma once
#include <vector>

#include "lib/dispatcher.h"

namespace window_ctl {

// The page commands whose work this module does.
std::vector<lib::Command> commands();

}  // namespace window_ctl
