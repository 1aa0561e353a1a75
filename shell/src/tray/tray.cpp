#include "tray/tray.h"

namespace tray {

std::optional<std::string> setup_tray(host::App&, lib::SharedStates&) { return std::nullopt; }

}  // namespace tray
