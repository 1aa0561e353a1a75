#include "window_ctl/window_ctl.h"

namespace window_ctl {

void position_bottom_right(host::Window&) {}
void configure_pet_window_for_gaming(host::Window&) {}
void sync_pet_window_geom(host::Window&, WindowCtlState&) {}
void start_click_through_poller(host::App&, std::shared_ptr<WindowCtlState>) {}

}  // namespace window_ctl
