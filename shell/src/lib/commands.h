#pragma once
#include "dispatch/dispatcher.h"

namespace lib {

// Every command of the application, gathered from the modules that do their work.
dispatch::CommandTable command_table();

}  // namespace lib
