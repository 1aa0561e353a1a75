#include "window_ctl/poller.h"

#include <unistd.h>

#include <cmath>
#include <thread>
#include <utility>

#include "platform/pointer.h"
#include "platform/session.h"
#include "platform/x11.h"
#include "util/bridge_events.h"
#include "util/pixels.h"
#include "window_ctl/geometry.h"
#include "window_ctl/hit_rects.h"
#include "window_ctl/window_ctl.h"

namespace window_ctl {
namespace {

using Clock = std::chrono::steady_clock;

bool covers(const EdgeRect& window, const EdgeRect& display) {
  return window.left <= int64_t{display.left} + kCoverTolerance && window.top <= int64_t{display.top} + kCoverTolerance &&
         window.right >= int64_t{display.right} - kCoverTolerance &&
         window.bottom >= int64_t{display.bottom} - kCoverTolerance;
}

bool is_i32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Keeps "game-passthrough-changed" in step with the check; the start of a pass-through
// ends any press or drag.
void track_passthrough(WindowCtlState& state, PollerClock& clock, const PollerSystem& system, bool game_safe) {
  if (!game_safe) {
    if (state.passthrough_active.exchange(false)) system.broadcast_passthrough(false);
    return;
  }
  const auto now = system.now();
  if (now - clock.last_game_check < kGameCheckEvery) return;
  clock.last_game_check = now;
  const bool active = system.fullscreen_game_active();
  // The check takes a while on a busy desktop: game-safe mode switched off meanwhile has
  // ended the pass-through, and this answer must not start it again.
  if (!state.game_safe.load(std::memory_order_relaxed)) return;
  if (state.passthrough_active.exchange(active) == active) return;
  if (active) {
    state.dragging.store(false, std::memory_order_relaxed);
    state.pointer_pressed.store(false, std::memory_order_relaxed);
  }
  system.broadcast_passthrough(active);
}

PollerSystem platform_poller_system(host::App& app, PollerQueries& queries) {
  return {
      .now = [] { return Clock::now(); },
      .fullscreen_game_active = [&queries] { return queries.fullscreen_game_active(Clock::now()); },
      .broadcast_passthrough = [&app](bool active) { app.emit(events::kGamePassthroughChanged, active); },
      .pet_window_exists = [&app] { return app.window_xid("pet") != 0; },
      .pointer_geometry = [&app, &queries] { return queries.pointer_geometry(app.window_xid("pet"), Clock::now()); },
      .set_ignore_cursor =
          [&app](bool ignore) {
            return app.run_on_main([&app, ignore] {
              if (host::Window* pet = app.window("pet")) pet->set_ignore_cursor_events(ignore);
            });
          },
      .set_input_shape =
          [&app](const InputShape& shape) {
            return app.run_on_main([&app, shape] {
              if (host::Window* pet = app.window("pet")) apply_input_shape(*pet, shape);
            });
          },
  };
}

// The pass flags, each read once.
PassFlags read_flags(const WindowCtlState& state, bool game_safe) {
  return {
      .dragging = state.dragging.load(std::memory_order_relaxed),
      .forced = state.locked.load(std::memory_order_relaxed) ||
                (game_safe && state.passthrough_active.load(std::memory_order_relaxed)),
      .pointer_pressed = state.pointer_pressed.load(std::memory_order_relaxed),
  };
}

// When the monitors have changed and the pet's hit area no longer lies on them as it did, the pet
// window goes back to its corner on the main display, as at the start; when they have left it
// lying across the border of two monitors, it is pulled onto the one that holds most of it.
void keep_pet_within_reach(host::App& app, const std::shared_ptr<WindowCtlState>& state, PollerQueries& queries,
                           Display* display) {
  const auto change = queries.monitors_changed(Clock::now());
  if (!change) return;
  // Where the X window covers only part of the pet's rectangle, the record holds the whole.
  const auto window = platform::is_wayland_session() ? recorded_pet_rect(*state) : platform::window_rect(display, app.window_xid("pet"));
  if (!window) return;
  const auto rects = state->hit_rects.copy().value_or(std::vector<HitRect>{});
  if (out_of_reach_after(*window, rects, change->before, change->after)) {
    app.run_on_main([&app, state] {
      if (host::Window* pet = app.window("pet")) {
        position_bottom_right(*pet);
        sync_pet_window_geom(*pet, *state);
      }
    });
  } else if (const auto pulled = pulled_onto_one_monitor(*window, change->before, change->after)) {
    // Moved by as much as the window inside it, so that a frame round the window goes along.
    const int64_t dx = int64_t{pulled->x} - window->x, dy = int64_t{pulled->y} - window->y;
    app.run_on_main([&app, state, dx, dy] {
      host::Window* pet = app.window("pet");
      if (!pet) return;
      if (const auto at = pet->outer_position())
        pet->set_position({util::saturate_to_i32(at->x + dx), util::saturate_to_i32(at->y + dy)});
      sync_pet_window_geom(*pet, *state);
    });
  }
}

}  // namespace

InputShape decide_input_shape(const PassFlags& flags, std::vector<HitRect> rects) {
  if (auto decision = decide_by_flags(flags)) return {decision->ignore ? InputShape::Kind::Nothing : InputShape::Kind::Whole, {}};
  // A rectangle that is not finite takes no pixel, and would never equal itself.
  std::erase_if(rects, [](const HitRect& r) {
    return !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) || !std::isfinite(r.h);
  });
  return {InputShape::Kind::HitRects, std::move(rects)};
}

std::optional<Decision> decide_by_flags(const PassFlags& flags) {
  if (flags.dragging) return flags.forced ? Decision{true, false} : Decision{false, true};
  if (flags.forced) return Decision{true, false};
  if (flags.pointer_pressed) return Decision{false, true};
  return std::nullopt;
}

Decision decide_by_hit_test(const std::optional<PointerGeometry>& geometry, util::Guarded<std::vector<HitRect>>& rects) {
  if (!geometry || geometry->width == 0 || geometry->height == 0) return {false, false};
  const auto& g = *geometry;
  const int64_t cx = g.cursor_x, cy = g.cursor_y;
  const bool fast = int64_t{g.x} - kNearDistance <= cx && cx <= int64_t{g.x} + g.width + kNearDistance &&
                    int64_t{g.y} - kNearDistance <= cy && cy <= int64_t{g.y} + g.height + kNearDistance;
  const double nx = static_cast<double>(cx - g.x) / g.width;
  const double ny = static_cast<double>(cy - g.y) / g.height;
  if (nx < 0 || nx > 1 || ny < 0 || ny > 1) return {true, fast};
  const bool over = rects.with([&](std::vector<HitRect>& list) { return over_any(list, nx, ny); }).value_or(false);
  return {!over, fast};
}

EdgeRect edges_of(const platform::CGRect& r) {
  return {util::round_to_pixel(r.origin.x), util::round_to_pixel(r.origin.y),
          util::round_to_pixel(r.origin.x + r.size.width), util::round_to_pixel(r.origin.y + r.size.height)};
}

bool fullscreen_app_present(const platform::DisplayList& displays,
                            const std::optional<std::vector<platform::WindowInfo>>& windows, int64_t own_pid,
                            const std::function<bool(platform::CGDirectDisplayID)>& is_captured) {
  platform::CGDirectDisplayID ids[kMaxDisplays];
  uint32_t count = 0;
  if (platform::CGGetActiveDisplayList(displays, kMaxDisplays, ids, &count) != platform::kCGErrorSuccess || count == 0)
    return false;
  for (uint32_t i = 0; i < count; ++i)
    if (is_captured(ids[i])) return true;
  std::vector<EdgeRect> screens;
  for (uint32_t i = 0; i < count; ++i) screens.push_back(edges_of(platform::CGDisplayBounds(displays, ids[i])));
  if (!windows) return false;
  for (const auto& w : *windows) {
    if (!w.layer || !is_i32(*w.layer) || *w.layer != platform::kCGNormalWindowLevel) continue;
    if (!w.owner_pid || !is_i32(*w.owner_pid) || *w.owner_pid <= 0 || *w.owner_pid == own_pid) continue;
    // A window that a window manager tiles alone or maximises without a panel covers a display
    // as well as a game does; only the full-screen state tells them apart.
    if (w.fullscreen && !*w.fullscreen) continue;
    if (!w.bounds) continue;
    const EdgeRect window = edges_of(*w.bounds);
    for (const auto& screen : screens) {
      const int64_t width = int64_t{screen.right} - screen.left, height = int64_t{screen.bottom} - screen.top;
      if (width < kMinGameDisplayWidth || height < kMinGameDisplayHeight) continue;
      if (covers(window, screen)) return true;
    }
  }
  return false;
}

bool is_fullscreen_game_active(Display* display) {
  if (!display) return false;
  const double scale = platform::read_scale_factor(display);
  return fullscreen_app_present(
      platform::read_display_list(display, scale),
      platform::CGWindowListCopyWindowInfo(
          display, platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements, scale),
      getpid(), platform::CGDisplayIsCaptured);
}

PollerQueries::PollerQueries(Display* display) : display_(display), watch_(display) {}

void PollerQueries::take_changes() { pending_ |= watch_.take(); }

// The pointer query on the window also tells where the window is; its size is read again only
// when the window reported a change.
std::optional<PointerGeometry> PollerQueries::pointer_geometry(unsigned long pet, Clock::time_point now) {
  take_changes();
  if (pet != pet_) {
    // Watched before it is read, so that a change while it is read is heard.
    watch_.watch_pet(pet);
    pet_ = pet;
    size_.reset();
  }
  if (pending_.pet_window) size_.reset();
  if (geometry_ && size_ && !pending_.pointer && now - geometry_at_ < kPointerRefresh) return geometry_;
  pending_.pointer = pending_.pet_window = false;
  geometry_at_ = now;
  geometry_.reset();
  if (pet == 0) return geometry_;
  auto pointer = platform::query_pointer(display_, pet);
  if (!pointer) return geometry_;
  if (!size_) size_ = platform::window_rect_at(display_, pet, 0, 0);
  if (!size_) return geometry_;
  geometry_ = PointerGeometry{pointer->x, pointer->y, pointer->x - pointer->window_x, pointer->y - pointer->window_y,
                              size_->width, size_->height};
  return geometry_;
}

bool PollerQueries::fullscreen_game_active(Clock::time_point now) {
  take_changes();
  if (game_ && !pending_.windows && now - game_at_ < kWindowsRefresh) return *game_;
  pending_.windows = false;
  watch_.watch_windows(platform::top_level_windows(display_));
  game_ = is_fullscreen_game_active(display_);
  game_at_ = now;
  return *game_;
}

std::optional<MonitorChange> PollerQueries::monitors_changed(Clock::time_point now) {
  take_changes();
  if (monitors_ && !pending_.displays && now - monitors_at_ < kWindowsRefresh) return std::nullopt;
  pending_.displays = false;
  monitors_at_ = now;
  std::vector<platform::PixelRect> listed;
  for (const auto& d : platform::read_display_list(display_, 1.0).displays) listed.push_back(platform::pixel_bounds(d));
  const int screen = DefaultScreen(display_);
  auto monitors = monitors_on_screen(listed, {0, 0, static_cast<uint32_t>(DisplayWidth(display_, screen)),
                                              static_cast<uint32_t>(DisplayHeight(display_, screen))});
  auto before = std::exchange(monitors_, monitors);
  if (!before || *before == monitors) return std::nullopt;
  return MonitorChange{std::move(*before), std::move(monitors)};
}

std::chrono::milliseconds poller_pass(WindowCtlState& state, PollerClock& clock, const PollerSystem& system) {
  const bool game_safe = state.game_safe.load(std::memory_order_relaxed);
  track_passthrough(state, clock, system, game_safe);
  if (!system.pet_window_exists()) return kSlowPoll;

  const PassFlags flags = read_flags(state, game_safe);
  std::optional<Decision> decision = decide_by_flags(flags);
  if (!decision) decision = decide_by_hit_test(system.pointer_geometry(), state.hit_rects);

  // Only changes reach the window system; a request that could not be queued is tried
  // again on the next pass.
  if (decision->ignore != state.ignoring_cursor.load(std::memory_order_relaxed) &&
      system.set_ignore_cursor(decision->ignore))
    state.ignoring_cursor.store(decision->ignore, std::memory_order_relaxed);
  return decision->fast ? kFastPoll : kSlowPoll;
}

std::chrono::milliseconds shape_pass(WindowCtlState& state, PollerClock& clock, const PollerSystem& system) {
  const bool game_safe = state.game_safe.load(std::memory_order_relaxed);
  track_passthrough(state, clock, system, game_safe);
  if (!system.pet_window_exists()) return kSlowPoll;
  // Read before the flags and rectangles: a change made while they are read is seen next pass.
  const uint64_t overrides = state.shape_overrides.load();
  const PassFlags flags = read_flags(state, game_safe);
  // An unusable lock counts as no rectangle, as the hit test counts it.
  InputShape shape = decide_input_shape(flags, state.hit_rects.copy().value_or(std::vector<HitRect>{}));
  if (clock.shape == shape && clock.shape_overrides == overrides) return kSlowPoll;
  if (!system.set_input_shape(shape)) return kSlowPoll;
  state.ignoring_cursor.store(shape.kind == InputShape::Kind::Nothing, std::memory_order_relaxed);
  clock.shape = std::move(shape);
  clock.shape_overrides = overrides;
  return kSlowPoll;
}

void start_click_through_poller(host::App& app, std::shared_ptr<WindowCtlState> state) {
  const bool wayland = platform::is_wayland_session();
  try {
    std::thread([&app, state, wayland] {
      // Opened on this thread: the poller never touches GTK's connection.
      platform::XDisplayPtr display = platform::open_display();
      PollerQueries queries(display.get());
      const PollerSystem system = platform_poller_system(app, queries);
      PollerClock clock;
      clock.last_game_check = system.now() - std::chrono::seconds(2);
      for (;;) {
        const auto pause = wayland ? shape_pass(*state, clock, system) : poller_pass(*state, clock, system);
        keep_pet_within_reach(app, state, queries, display.get());
        queries.wait(pause);
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without the poller the window keeps taking the pointer everywhere; the pet still works.
  }
}

}  // namespace window_ctl
