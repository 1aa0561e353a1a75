#pragma once
#include <optional>
#include <string>

#include "dispatch/shared_states.h"
#include "host/host.h"
#include "single_instance/single_instance.h"

namespace lib {

// Wires everything that needs the windows, once the host's loop is ready.
std::optional<std::string> setup(host::App& app, dispatch::SharedStates& states, single_instance::UnixGuard guard);

}  // namespace lib
