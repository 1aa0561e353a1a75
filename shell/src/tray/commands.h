#pragma once
#include <vector>

#include "dispatch/dispatcher.h"

namespace tray {

// The page commands whose work this module does.
std::vector<dispatch::Command> commands();

}  // namespace tray
