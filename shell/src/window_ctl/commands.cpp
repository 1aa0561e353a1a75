#include "window_ctl/commands.h"

#include "window_ctl/drag.h"
#include "window_ctl/hit_rects.h"
#include "window_ctl/window_ctl.h"

namespace window_ctl {
namespace {

using dispatch::Args;
using dispatch::CommandContext;
using dispatch::Outcome;

constexpr const char* kNoPetWindow = "pet window not found";

WindowCtlState& state_of(CommandContext& context) { return *context.states.window_ctl; }

Outcome set_pet_scale_command(CommandContext& context, const Args& args) {
  const double scale = args.number("scale");
  host::Window* pet = context.app.window("pet");
  if (!pet) return Outcome::rejection(kNoPetWindow);
  if (auto error = apply_corner_anchored_scale(*pet, scale)) return Outcome::rejection(*error);
  sync_pet_window_geom(*pet, state_of(context));
  return Outcome::success();
}

Outcome reset_pet_position_command(CommandContext& context, const Args&) {
  if (host::Window* pet = context.app.window("pet")) {
    position_bottom_right(*pet);
    sync_pet_window_geom(*pet, state_of(context));
  }
  return Outcome::success();
}

Outcome update_hit_rects_command(CommandContext& context, const Args& args) {
  auto rects = read_hit_rects(args.value("rects"));
  if (!rects) args.fail("rects", rects.error());
  // An unusable lock drops the list; the poller then counts it as empty.
  state_of(context).hit_rects.set(*rects);
  return Outcome::success();
}

Outcome set_lock_click_through_command(CommandContext& context, const Args& args) {
  set_lock_click_through(context.app, state_of(context), args.boolean("locked"));
  return Outcome::success();
}

Outcome set_game_safe_mode_command(CommandContext& context, const Args& args) {
  set_game_safe_mode(context.app, state_of(context), args.boolean("enabled"));
  return Outcome::success();
}

Outcome get_game_passthrough_state_command(CommandContext& context, const Args&) {
  return Outcome::success(game_passthrough_state(state_of(context)));
}

Outcome end_pet_drag_command(CommandContext& context, const Args&) {
  end_pet_drag(state_of(context));
  return Outcome::success();
}

Outcome set_pointer_pressed_command(CommandContext& context, const Args& args) {
  set_pointer_pressed(context.app, state_of(context), args.boolean("pressed"));
  return Outcome::success();
}

Outcome begin_pet_drag_command(CommandContext& context, const Args& args) {
  const double grab_nx = args.number("grabNx");
  const double grab_ny = args.number("grabNy");
  // Where the compositor alone moves the window, only its own drag follows the pointer: the page
  // turns to that one when this is refused.
  if (host::Window* pet = context.app.window("pet"); pet && pet->moved_by_compositor_only())
    return Outcome::rejection("the compositor moves this window itself");
  begin_pet_drag(context.app, context.states.window_ctl, grab_nx, grab_ny);
  return Outcome::success();
}

}  // namespace

std::vector<dispatch::Command> commands() {
  using dispatch::Thread;
  return {
      {"set_pet_scale", Thread::Main, set_pet_scale_command},
      {"reset_pet_position", Thread::Main, reset_pet_position_command},
      {"update_hit_rects", Thread::Main, update_hit_rects_command},
      {"set_lock_click_through", Thread::Main, set_lock_click_through_command},
      {"set_game_safe_mode", Thread::Main, set_game_safe_mode_command},
      {"get_game_passthrough_state", Thread::Main, get_game_passthrough_state_command},
      {"end_pet_drag", Thread::Main, end_pet_drag_command},
      {"set_pointer_pressed", Thread::Main, set_pointer_pressed_command},
      {"begin_pet_drag", Thread::Main, begin_pet_drag_command},
  };
}

}  // namespace window_ctl
