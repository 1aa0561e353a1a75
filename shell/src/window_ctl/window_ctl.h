#pragma once
#include <memory>

#include "host/host.h"
#include "window_ctl/state.h"

namespace window_ctl {

void position_bottom_right(host::Window& window);
void configure_pet_window_for_gaming(host::Window& window);
void sync_pet_window_geom(host::Window& window, WindowCtlState& state);
void start_click_through_poller(host::App& app, std::shared_ptr<WindowCtlState> state);

}  // namespace window_ctl
