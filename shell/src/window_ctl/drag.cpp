#include "window_ctl/drag.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/display_list.h"
#include "platform/pointer.h"
#include "platform/window_list.h"
#include "platform/x11.h"
#include "util/bridge_events.h"
#include "util/named_thread.h"
#include "util/pixels.h"
#include "window_ctl/window_ctl.h"

namespace window_ctl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto relaxed = std::memory_order_relaxed;

double to_thousandths(double value) { return std::round(value * 1000) / 1000; }

double axis_velocity(int32_t now, int32_t before, double step, uint32_t width) {
  const double v = (static_cast<double>(now) - before) / (std::max(step, kMinDragStep) * std::max<uint32_t>(width, 1));
  return std::clamp(v, -kMaxDragVelocity, kMaxDragVelocity);
}

// The loop's own record between passes.
struct DragTrack {
  Clock::time_point start;
  Clock::time_point previous_time;
  Clock::time_point last_emit;
  std::optional<ScreenPoint> previous_cursor;
  std::optional<ScreenPoint> last_position;
  double vx = 0;
  double vy = 0;
};

bool should_stop(const WindowCtlState& state, uint64_t generation, const DragTrack& track, const DragSystem& system) {
  if (state.drag_generation.load() != generation || state.locked.load(relaxed)) return true;
  return system.now() - track.start >= kButtonGrace && !system.left_button_down();
}

struct Sighting {
  ScreenPoint cursor;
  host::PhysicalSize size;
};

// Moves the window so that the cursor holds it at the grab point; nothing when a query failed.
std::optional<Sighting> follow_cursor(WindowCtlState& state, GrabPoint grab, DragTrack& track, const DragSystem& system) {
  auto cursor = system.cursor();
  auto size = system.outer_size();
  if (!cursor || !size) return std::nullopt;
  const ScreenPoint target{util::round_to_pixel(cursor->x - clamp_grab(grab.x) * size->width),
                           util::round_to_pixel(cursor->y - clamp_grab(grab.y) * size->height)};
  if (track.last_position != target) {
    system.set_position(target);
    update_pet_geom_raw(state.geom, target.x, target.y, size->width, size->height,
                        system.scale_factor().value_or(1.0));
    track.last_position = target;
  }
  return Sighting{*cursor, *size};
}

void drag_pass(WindowCtlState& state, GrabPoint grab, DragTrack& track, const DragSystem& system) {
  const auto now = system.now();
  const double step = std::chrono::duration<double>(now - track.previous_time).count();
  track.previous_time = now;
  const auto seen = follow_cursor(state, grab, track, system);
  if (!seen) return;
  const ScreenPoint cursor = seen->cursor;
  if (track.previous_cursor) {
    const double vx = axis_velocity(cursor.x, track.previous_cursor->x, step, seen->size.width);
    const double vy = axis_velocity(cursor.y, track.previous_cursor->y, step, seen->size.width);
    track.vx = kVelocityKeep * track.vx + (1 - kVelocityKeep) * vx;
    track.vy = kVelocityKeep * track.vy + (1 - kVelocityKeep) * vy;
  }
  if (now - track.last_emit >= kMotionSpacing) {
    track.last_emit = now;
    system.emit_motion({true, to_thousandths(track.vx), to_thousandths(track.vy)});
  }
  track.previous_cursor = cursor;
}

// A drag the button's release or the page ended, rather than the lock, the game pass-through or
// a newer drag.
bool ended_by_release(const WindowCtlState& state, uint64_t generation) {
  return state.drag_generation.load() == generation && !state.locked.load(relaxed) &&
         !(state.game_safe.load(relaxed) && state.passthrough_active.load(relaxed));
}

// The drag's window through this thread's own connection; window moves go to the main thread.
// The window is looked up on every pass: one made anew has another X window. A window whose X
// window covers only part of its layout (in a Wayland session) is measured by the geometry
// record, which holds its layout's rectangle; its footprint stays as it is during a drag.
DragSystem platform_drag_system(host::App& app, const std::shared_ptr<WindowCtlState>& state, Display* display,
                                bool by_record) {
  // Read once: the display's scale does not change while a drag lasts, and reading it costs
  // round trips to the X server on every pass that moves the window.
  const std::optional<double> scale =
      display ? std::optional<double>(platform::read_scale_factor(display)) : std::nullopt;
  return {
      .now = [] { return Clock::now(); },
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .cursor = [display]() -> std::optional<ScreenPoint> {
        auto pointer = platform::query_pointer(display);
        if (!pointer) return std::nullopt;
        return ScreenPoint{pointer->x, pointer->y};
      },
      .outer_position = [display, &app, state, by_record]() -> std::optional<ScreenPoint> {
        auto rect = by_record ? recorded_pet_rect(*state) : platform::window_rect(display, app.window_xid("pet"));
        if (!rect) return std::nullopt;
        return ScreenPoint{rect->x, rect->y};
      },
      .outer_size = [display, &app, state, by_record]() -> std::optional<host::PhysicalSize> {
        // Only the size: the window's place on the root is not needed here.
        auto rect = by_record ? recorded_pet_rect(*state) : platform::window_rect_at(display, app.window_xid("pet"), 0, 0);
        if (!rect) return std::nullopt;
        return host::PhysicalSize{rect->width, rect->height};
      },
      .left_button_down =
          [display] {
            return platform::CGEventSourceButtonState(display, platform::kCGEventSourceStateCombinedSessionState,
                                                      platform::kCGMouseButtonLeft);
          },
      .set_position =
          [&app](ScreenPoint p) {
            app.run_on_main([&app, p] {
              if (host::Window* window = app.window("pet")) window->set_position({p.x, p.y});
            });
          },
      .scale_factor = [scale] { return scale; },
      .emit_motion = [&app](const DragMotionPayload& payload) { app.emit(events::kPetDragMotion, to_json(payload)); },
      .sync_geometry =
          [&app, state] {
            app.run_on_main([&app, state] {
              if (host::Window* window = app.window("pet")) sync_pet_window_geom(*window, *state);
            });
          },
  };
}

GrabPoint grab_from_cursor(const host::Window& pet) {
  auto cursor = pet.cursor_position();
  auto position = pet.outer_position();
  auto size = pet.outer_size();
  if (!cursor || !position || !size) return {};
  return {clamp_grab((static_cast<double>(cursor->x) - position->x) / std::max<uint32_t>(size->width, 1)),
          clamp_grab((static_cast<double>(cursor->y) - position->y) / std::max<uint32_t>(size->height, 1))};
}

}  // namespace

dispatch::Json to_json(const DragMotionPayload& payload) {
  dispatch::Json json = dispatch::Json::object();
  json["dragging"] = payload.dragging;
  json["vx"] = payload.vx;
  json["vy"] = payload.vy;
  return json;
}

double clamp_grab(double fraction) {
  return std::isfinite(fraction) ? std::clamp(fraction, kGrabMin, kGrabMax) : 0.5;
}

uint64_t start_drag_turn(WindowCtlState& state) {
  std::lock_guard turn(state.drag_handover);
  const uint64_t generation = state.drag_generation.fetch_add(1) + 1;
  state.pointer_pressed.store(true, relaxed);
  state.dragging.store(true, relaxed);
  return generation;
}

bool end_drag_turn(WindowCtlState& state, uint64_t generation) {
  std::lock_guard turn(state.drag_handover);
  if (state.drag_generation.load() != generation) return false;
  state.dragging.store(false, relaxed);
  state.pointer_pressed.store(false, relaxed);
  return true;
}

void run_drag_loop(WindowCtlState& state, uint64_t generation, GrabPoint grab, const DragSystem& system) {
  DragTrack track;
  track.start = system.now();
  track.previous_time = track.start;
  track.last_emit = track.start;
  track.previous_cursor = system.cursor();
  track.last_position = system.outer_position();
  if (state.dragging.load(relaxed)) {
    while (!should_stop(state, generation, track, system)) {
      drag_pass(state, grab, track, system);
      system.sleep(kDragPass);
      if (!state.dragging.load(relaxed)) break;
    }
    // The release tells X where the pointer is. In a Wayland session X may not have heard of the
    // last motion: mutter 48 drops a motion that leaves the pointer where it was in the window
    // under it, as each motion does while the window follows the pointer in equal steps, and the
    // window would stay one step behind the pointer.
    if (ended_by_release(state, generation)) follow_cursor(state, grab, track, system);
  }
  if (!end_drag_turn(state, generation)) return;
  system.sync_geometry();
  system.emit_motion({false, 0, 0});
}

void begin_pet_drag(host::App& app, const std::shared_ptr<WindowCtlState>& state, double grab_nx, double grab_ny) {
  if (state->locked.load(relaxed)) return;
  // Under the pass-through the window lets every click through, so nothing would end the drag.
  if (state->game_safe.load(relaxed) && state->passthrough_active.load(relaxed)) return;
  host::Window* pet = app.window("pet");
  if (!pet) return;
  const GrabPoint grab = std::isfinite(grab_nx) && std::isfinite(grab_ny)
                             ? GrabPoint{clamp_grab(grab_nx), clamp_grab(grab_ny)}
                             : grab_from_cursor(*pet);
  const uint64_t generation = start_drag_turn(*state);
  note_shape_override(*state);
  if (!pet->set_ignore_cursor_events(false)) state->ignoring_cursor.store(false, relaxed);
  app.emit(events::kPetDragMotion, to_json({true, 0, 0}));
  const bool by_record = pet->follows_footprint();
  util::start_named_thread("pet-drag-loop", [&app, state, generation, grab, by_record] {
    platform::XDisplayPtr display = platform::open_display();
    run_drag_loop(*state, generation, grab, platform_drag_system(app, state, display.get(), by_record));
  });
}

}  // namespace window_ctl
