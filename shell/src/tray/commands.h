#pragma once
#include <vector>

#include "lib/dispatcher.h"

namespace tray {

// The page commands whose work this module does.
std::vector<lib::Command> commands();

}  // namespace tray
