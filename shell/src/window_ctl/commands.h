#pragma once
#include <vector>

#include "dispatch/dispatcher.h"

namespace window_ctl {

// The page commands whose work this module does.
std::vector<dispatch::Command> commands();

}  // namespace window_ctl
