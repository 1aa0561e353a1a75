#pragma once
#include <vector>

#include "dispatch/dispatcher.h"

namespace updater {

// check_app_update, get_cached_update and install_app_update.
std::vector<dispatch::Command> commands();

}  // namespace updater
