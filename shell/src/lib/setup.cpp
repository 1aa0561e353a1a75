#include "lib/setup.h"

#include <memory>
#include <utility>

#include "input_hook/input_hook.h"
#include "platform/activation.h"
#include "tray/tray.h"
#include "updater/updater.h"
#include "window_ctl/poller.h"
#include "window_ctl/window_ctl.h"

namespace lib {
namespace {

// The first pet window settles in the bottom-right corner. One made anew, after another program
// destroyed the one before, comes back where the pet was.
void place_pet_window(host::Window& pet, window_ctl::WindowCtlState& state) {
  if (auto last = state.geom.copy().value_or(std::nullopt)) {
    window_ctl::restore_pet_window(pet, state, *last);
    return;
  }
  window_ctl::settle_in_corner(pet);
}

void setup_pet_window(host::Window& pet, const std::shared_ptr<window_ctl::WindowCtlState>& state) {
  place_pet_window(pet, *state);
  window_ctl::configure_pet_window_for_gaming(pet);
  window_ctl::sync_pet_window_geom(pet, *state);
  pet.add_event_handler([&pet, state](host::WindowEvent event) {
    switch (event) {
      case host::WindowEvent::Resized:
      case host::WindowEvent::ScaleFactorChanged:
        window_ctl::note_shape_override(*state);
        [[fallthrough]];
      case host::WindowEvent::Moved:
        window_ctl::follow_display_scale(pet, *state);
        window_ctl::sync_pet_window_geom(pet, *state);
        break;
      case host::WindowEvent::PageLost:
        // A press or drag the dead page had under way would keep the whole window taking
        // the pointer until the next press on the pet.
        window_ctl::end_pet_drag(*state);
        break;
      default:
        break;
    }
    return false;
  });
}

void hide_settings_on_close(host::Window& settings) {
  settings.add_event_handler([&settings](host::WindowEvent event) {
    if (event != host::WindowEvent::CloseRequested) return false;
    settings.hide();
    return true;
  });
}

}  // namespace

std::optional<std::string> setup(host::App& app, dispatch::SharedStates& states, single_instance::UnixGuard guard) {
  single_instance::attach(guard, [&app] { tray::activate_existing_instance(app); });
  states.single_instance = std::make_shared<single_instance::SingleInstanceState>();
  states.single_instance->guard.set(single_instance::SingleInstanceGuard{std::move(guard)});

  platform::set_activation_policy_accessory(app);

  if (auto error = tray::setup_tray(app, states)) return error;

  // Also for the windows made anew after another program destroyed them.
  app.prepare_window("pet", [state = states.window_ctl](host::Window& pet) { setup_pet_window(pet, state); });
  app.prepare_window("settings", hide_settings_on_close);

  window_ctl::start_click_through_poller(app, states.window_ctl);
  input_hook::start_global_hook(app, states.input_hook, states.window_ctl);
  app.spawn([effects = updater::effects_for(app, states), updater = states.updater] {
    updater::check_for_update_silent(effects, *updater);
  });
  return std::nullopt;
}

}  // namespace lib
