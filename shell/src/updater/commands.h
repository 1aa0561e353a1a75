#pragma once
#include <vector>

#include "lib/dispatcher.h"

namespace updater {

// check_app_update, get_cached_update and install_app_update.
std::vector<lib::Command> commands();

}  // namespace updater
