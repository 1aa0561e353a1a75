#pragma once
#include <string>
#include <vector>

#include "host/expected.h"
#include "lib/dispatcher.h"

namespace lib {

// The commands the application shell answers itself.
std::vector<Command> shell_commands();

}  // namespace lib
