#pragma once
#include "host/host.h"

namespace platform {

// X11 has no Dock: an accessory application is one whose pet window has no taskbar entry.
void set_activation_policy_accessory(host::App& app);

}  // namespace platform
