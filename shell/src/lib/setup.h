#pragma once
#include <optional>
#include <string>

#include "host/host.h"
#include "lib/states.h"
#include "single_instance/single_instance.h"

namespace lib {

// Wires everything that needs the windows, once the host's loop is ready.
std::optional<std::string> setup(host::App& app, SharedStates& states, single_instance::UnixGuard guard);

}  // namespace lib
