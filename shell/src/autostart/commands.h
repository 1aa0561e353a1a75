#pragma once
#include <vector>

#include "dispatch/dispatcher.h"

namespace autostart {

// The page commands whose work this module does.
std::vector<dispatch::Command> commands();

}  // namespace autostart
