#include "window_ctl/window_ctl.h"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <utility>

#include "platform/display_list.h"
#include "util/bridge_events.h"
#include "window_ctl/geometry.h"

namespace window_ctl {
namespace {

using namespace platform;

constexpr auto relaxed = std::memory_order_relaxed;

double scale_factor_or_one(const host::Window& window) {
  auto factor = window.scale_factor();
  return factor ? *factor : 1.0;
}

// The program's own display list (RandR monitors) read on the window's connection, in physical
// pixels: GDK 3 leaves out the monitors that have no output, such as those that split one wide
// screen (`xrandr --setmonitor`).
DisplayList displays_of(const host::Window& window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk_window()));
  if (!GDK_IS_X11_DISPLAY(display)) return {};
  // A server older than RandR 1.5 refuses the monitor request; the list then falls back on the
  // whole screen, and GDK must not end the program over the refusal.
  gdk_x11_display_error_trap_push(display);
  DisplayList list = read_display_list(GDK_DISPLAY_XDISPLAY(display), 1.0);
  gdk_x11_display_error_trap_pop_ignored(display);
  return list;
}

host::Monitor to_monitor(const DisplayInfo& display, double scale_factor) {
  const PixelRect r = pixel_bounds(display);
  return {{r.x, r.y}, {r.width, r.height}, scale_factor};
}

std::optional<host::Monitor> main_monitor(const host::Window& window) {
  const DisplayList list = displays_of(window);
  for (const auto& display : list.displays)
    if (display.id == CGMainDisplayID(list)) return to_monitor(display, scale_factor_or_one(window));
  return std::nullopt;
}

std::vector<host::Monitor> monitors(const host::Window& window) {
  std::vector<host::Monitor> all;
  for (const auto& display : displays_of(window).displays) all.push_back(to_monitor(display, scale_factor_or_one(window)));
  return all;
}

// Where the window took its corner: the place it asked for, and the outer size, frame included,
// that the place was worked out from.
struct CornerTaken {
  host::PhysicalPosition asked;
  host::PhysicalSize outer;
};

std::optional<CornerTaken> take_corner(host::Window& window) {
  const auto monitor = main_monitor(window);
  const auto size = window.outer_size();
  if (!monitor || !size) return std::nullopt;
  window.set_position(bottom_right_position(*monitor, *size));
  const auto asked = window.asked_position();
  if (!asked) return std::nullopt;
  return CornerTaken{*asked, *size};
}

// Whether the window lies where it took its corner, give or take its frame's width on each axis
// (window managers differ in where they put a frame round a place asked for).
bool lies_where_taken(const host::Window& window, const CornerTaken& taken) {
  const auto at = window.outer_position();
  const auto outer = window.outer_size();
  const auto inner = window.inner_size();
  if (!at || !outer || !inner) return false;
  const auto near = [](int32_t place, int32_t wanted, uint32_t outer_length, uint32_t inner_length) {
    return std::abs(int64_t{place} - wanted) <= std::abs(int64_t{outer_length} - inner_length);
  };
  return near(at->x, taken.asked.x, outer->width, inner->width) && near(at->y, taken.asked.y, outer->height, inner->height);
}

// A frame told after the window took its corner leaves the window that frame's width out of it:
// the window takes its corner again with the new frame once it lies where it took it (the window
// manager may tell the frame before it has moved the window there). Only once, and not after
// anything has asked the window elsewhere (a drag, a place restored): the corner is then done with.
void follow_late_frame(host::Window& window, std::optional<CornerTaken>& taken) {
  if (window.asked_position() != taken->asked) {
    taken.reset();
    return;
  }
  const auto outer = window.outer_size();
  if (!outer || *outer == taken->outer || !lies_where_taken(window, *taken)) return;
  take_corner(window);
  taken.reset();
}

}  // namespace

void update_pet_geom_raw(util::Guarded<std::optional<PetWindowGeom>>& geom, int32_t x, int32_t y, uint32_t width,
                         uint32_t height, double scale_factor) {
  geom.set(logical_geom(x, y, width, height, scale_factor));
}

void sync_pet_window_geom(host::Window& window, WindowCtlState& state) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return;
  update_pet_geom_raw(state.geom, position->x, position->y, size->width, size->height, scale_factor_or_one(window));
}

std::optional<PixelRect> recorded_pet_rect(WindowCtlState& state) {
  const auto geom = state.geom.copy().value_or(std::nullopt);
  if (!geom) return std::nullopt;
  return physical_rect(*geom);
}

void position_bottom_right(host::Window& window) { take_corner(window); }

void settle_in_corner(host::Window& window) {
  struct Settling {
    bool mapped = false;
    // Until the window has settled: a late frame has been followed, or it has been asked elsewhere.
    std::optional<CornerTaken> taken;
  };
  auto settling = std::make_shared<Settling>(Settling{false, take_corner(window)});
  window.add_event_handler([&window, settling](host::WindowEvent event) {
    if (event == host::WindowEvent::Mapped && !std::exchange(settling->mapped, true))
      settling->taken = take_corner(window);
    else if ((event == host::WindowEvent::FrameChanged || event == host::WindowEvent::Moved) && settling->mapped &&
             settling->taken)
      follow_late_frame(window, settling->taken);
    return false;
  });
}

void follow_display_scale(host::Window& window, WindowCtlState& state) {
  const auto factor = window.scale_factor();
  const auto last = state.geom.copy().value_or(std::nullopt);
  if (!factor || !last || last->scale == *factor || state.dragging.load(relaxed)) return;
  const PixelRect before = physical_rect(*last);
  const auto monitor = monitor_of({before.x, before.y}, {before.width, before.height}, monitors(window));
  std::optional<PixelRect> area;
  if (monitor) area = PixelRect{monitor->position.x, monitor->position.y, monitor->size.width, monitor->size.height};
  const PixelRect after = rect_after_display_scale(before, last->scale, *factor, area);
  window.set_position({after.x, after.y});
}

void restore_pet_window(host::Window& window, WindowCtlState& state, const PetWindowGeom& last) {
  end_pet_drag(state);
  window.set_size(last.width, last.height);
  const PixelRect place = physical_rect(last);
  window.set_position({place.x, place.y});
  note_shape_override(state);
  if (state.ignoring_cursor.load(relaxed)) window.set_ignore_cursor_events(true);
}

host::ErrorText apply_corner_anchored_scale(host::Window& window, double scale) {
  auto position = window.outer_position();
  if (!position) return position.error();
  auto size = window.outer_size();
  if (!size) return size.error();
  const auto monitor = monitor_of(*position, *size, monitors(window));
  const ScalePlan plan = plan_corner_anchored_scale(*position, *size, monitor, scale_factor_or_one(window), scale);
  if (auto error = window.set_size(plan.width, plan.height)) return error;
  window.set_position(plan.position);
  return std::nullopt;
}

NSWindowCollectionBehavior gaming_collection_behavior(NSWindowCollectionBehavior current) {
  constexpr NSWindowCollectionBehavior kWanted = NSWindowCollectionBehaviorCanJoinAllSpaces |
                                                 NSWindowCollectionBehaviorStationary |
                                                 NSWindowCollectionBehaviorFullScreenAuxiliary;
  constexpr NSWindowCollectionBehavior kCleared = kWanted | NSWindowCollectionBehaviorMoveToActiveSpace;
  return (current & ~kCleared) | kWanted;
}

void configure_pet_window_for_gaming(host::Window& window) {
  GtkWindow* native = window.gtk_window();
  if (!native) return;
  const NSWindowCollectionBehavior current = collection_behavior(native);
  const NSWindowCollectionBehavior wanted = gaming_collection_behavior(current);
  if (wanted != current) set_collection_behavior(native, wanted);
}

void apply_input_shape(host::Window& window, const InputShape& shape) {
  switch (shape.kind) {
    case InputShape::Kind::Nothing:
      window.set_ignore_cursor_events(true);
      return;
    case InputShape::Kind::Whole:
      window.set_ignore_cursor_events(false);
      return;
    case InputShape::Kind::HitRects:
      if (auto size = window.outer_size()) window.set_input_region(hit_boxes(shape.rects, size->width, size->height));
      return;
  }
}

void note_shape_override(WindowCtlState& state) { state.shape_overrides.fetch_add(1); }

void set_pointer_pressed(host::App& app, WindowCtlState& state, bool pressed) {
  state.pointer_pressed.store(pressed, relaxed);
  if (!pressed || state.locked.load(relaxed)) return;
  host::Window* pet = app.window("pet");
  if (!pet || !state.ignoring_cursor.load(relaxed)) return;
  note_shape_override(state);
  if (!pet->set_ignore_cursor_events(false)) state.ignoring_cursor.store(false, relaxed);
}

void set_lock_click_through(host::App& app, WindowCtlState& state, bool locked) {
  state.locked.store(locked, relaxed);
  if (!locked) return;
  state.dragging.store(false, relaxed);
  state.pointer_pressed.store(false, relaxed);
  // Recorded only when the window took the request: a stale true would stop the poller
  // from ever asking again, and the locked window would keep catching clicks.
  host::Window* pet = app.window("pet");
  if (!pet) return;
  note_shape_override(state);
  if (!pet->set_ignore_cursor_events(true)) state.ignoring_cursor.store(true, relaxed);
}

void set_game_safe_mode(host::App& app, WindowCtlState& state, bool enabled) {
  state.game_safe.store(enabled, relaxed);
  if (enabled) return;
  if (state.passthrough_active.exchange(false)) app.emit(events::kGamePassthroughChanged, false);
}

bool game_passthrough_state(const WindowCtlState& state) {
  return state.game_safe.load(relaxed) && state.passthrough_active.load(relaxed);
}

void end_pet_drag(WindowCtlState& state) {
  state.dragging.store(false, relaxed);
  state.pointer_pressed.store(false, relaxed);
}

}  // namespace window_ctl
