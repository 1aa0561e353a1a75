#pragma once
#include <vector>

#include "lib/dispatcher.h"

namespace autostart {

// The page commands whose work this module does.
std::vector<lib::Command> commands();

}  // namespace autostart
