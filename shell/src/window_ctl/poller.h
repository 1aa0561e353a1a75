#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/host.h"
#include "platform/display_list.h"
#include "platform/window_list.h"
#include "window_ctl/change_watch.h"
#include "window_ctl/input_shape.h"
#include "window_ctl/state.h"

struct _XDisplay;

namespace window_ctl {

inline constexpr std::chrono::milliseconds kFastPoll{12};
inline constexpr std::chrono::milliseconds kSlowPoll{40};
inline constexpr std::chrono::milliseconds kGameCheckEvery{500};
// How far outside the window, in physical pixels, the pointer still gets fast passes.
inline constexpr int64_t kNearDistance = 80;
// The full-screen check looks at no more displays than this.
inline constexpr uint32_t kMaxDisplays = 8;
// A window counts as covering a display when each edge is within this many points of it.
inline constexpr int32_t kCoverTolerance = 2;
inline constexpr int32_t kMinGameDisplayWidth = 320;
inline constexpr int32_t kMinGameDisplayHeight = 240;

// What one pass decides: let clicks through, and come back after the short period.
struct Decision {
  bool ignore = false;
  bool fast = false;
  bool operator==(const Decision&) const = default;
};

// The flags one pass reads, each once.
struct PassFlags {
  bool dragging = false;
  bool forced = false;  // the lock, or the game pass-through
  bool pointer_pressed = false;
};

// The cursor and the pet window's outer rectangle, physical pixels.
struct PointerGeometry {
  int32_t cursor_x = 0;
  int32_t cursor_y = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The rules that need no cursor: a drag, the lock or pass-through, a press. Nothing
// when the hit test decides.
std::optional<Decision> decide_by_flags(const PassFlags& flags);

// In a Wayland session, the same rules with the window's input shape in place of the pointer's
// hit test: the hit rectangles that are finite take the pointer wherever the flags decide nothing.
InputShape decide_input_shape(const PassFlags& flags, std::vector<HitRect> rects);

// The hit test; geometry is absent when a query failed. The rectangles' lock is taken
// only when the pointer is inside the window.
Decision decide_by_hit_test(const std::optional<PointerGeometry>& geometry, util::Guarded<std::vector<HitRect>>& rects);

// An edge rectangle in whole points.
struct EdgeRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
EdgeRect edges_of(const platform::CGRect& rect);

// Whether another process shows a normal-level window over a whole display (of at
// least 320 x 240 points) in the full-screen state (any such window when nothing keeps that
// state), or a display is captured.
bool fullscreen_app_present(const platform::DisplayList& displays,
                            const std::optional<std::vector<platform::WindowInfo>>& windows, int64_t own_pid,
                            const std::function<bool(platform::CGDirectDisplayID)>& is_captured);

// The full-screen check over the displays and windows of this connection.
bool is_fullscreen_game_active(_XDisplay* display);

// A program that warps the pointer raises no event, and the display scale and the monitors that
// `xrandr --setmonitor` adds or removes change without one this connection hears: these bound
// how long such a change goes unseen.
inline constexpr std::chrono::milliseconds kPointerRefresh{500};
inline constexpr std::chrono::seconds kWindowsRefresh{5};

// The monitors as the screen shows them (monitors_on_screen), in physical pixels, before and after
// they changed.
struct MonitorChange {
  std::vector<platform::PixelRect> before;
  std::vector<platform::PixelRect> after;
};

// The poller's questions to the X server on its own connection: the pointer with the pet
// window's rectangle, the full-screen check and the monitors. Each is asked again only when the
// server has reported a change that bears on it, or when its refresh is due; until then the last
// answer stands, so a still pointer and an unchanged desktop cost no round trip to the server.
class PollerQueries {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PollerQueries(_XDisplay* display);

  std::optional<PointerGeometry> pointer_geometry(unsigned long pet, Clock::time_point now);
  bool fullscreen_game_active(Clock::time_point now);
  // The monitors before and after, when they differ from those of the last look; the first look
  // only takes note of them.
  std::optional<MonitorChange> monitors_changed(Clock::time_point now);
  // The pause between passes, listening for changes meanwhile.
  void wait(std::chrono::milliseconds period) { watch_.wait(period); }

 private:
  void take_changes();

  _XDisplay* display_;
  ChangeWatch watch_;
  Changes pending_;  // reported and not yet answered by a query
  unsigned long pet_ = 0;
  std::optional<platform::PixelRect> size_;  // of the pet window; its place comes with each pointer query
  std::optional<PointerGeometry> geometry_;
  Clock::time_point geometry_at_;
  std::optional<bool> game_;
  Clock::time_point game_at_;
  std::optional<std::vector<platform::PixelRect>> monitors_;
  Clock::time_point monitors_at_;
};

// What the poller asks of the system, replaceable so that its passes can be tested.
struct PollerSystem {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool()> fullscreen_game_active;
  std::function<void(bool)> broadcast_passthrough;
  // false when there is no pet window
  std::function<bool()> pet_window_exists;
  std::function<std::optional<PointerGeometry>()> pointer_geometry;
  // false when the request could not be carried out nor queued
  std::function<bool(bool)> set_ignore_cursor;
  // The same for the input shape of a Wayland session.
  std::function<bool(const InputShape&)> set_input_shape;
};

// The poller's own state between passes.
struct PollerClock {
  std::chrono::steady_clock::time_point last_game_check;
  // In a Wayland session: the input shape last set, and the count of changes made outside the
  // poller when it was set.
  std::optional<InputShape> shape;
  uint64_t shape_overrides = 0;
};

// One pass; returns the pause before the next.
std::chrono::milliseconds poller_pass(WindowCtlState& state, PollerClock& clock, const PollerSystem& system);
// One pass in a Wayland session, where X cannot follow the pointer: the window's input shape is
// kept to what decide_input_shape decides, and the window system hears only of changes.
std::chrono::milliseconds shape_pass(WindowCtlState& state, PollerClock& clock, const PollerSystem& system);

// Starts the poller thread, which runs shape_pass in a Wayland session and poller_pass elsewhere,
// until the process ends; each pass also keeps the pet within reach of the monitors.
void start_click_through_poller(host::App& app, std::shared_ptr<WindowCtlState> state);

}  // namespace window_ctl
