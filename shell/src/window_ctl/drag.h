#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "dispatch/dispatcher.h"
#include "host/host.h"
#include "window_ctl/state.h"

// The native drag: a thread of its own moves the pet window under the cursor and tells
// the pages how fast it goes.
namespace window_ctl {

inline constexpr std::chrono::milliseconds kDragPass{8};
// A button found up this soon after the start may not have been pressed yet.
inline constexpr std::chrono::milliseconds kButtonGrace{36};
inline constexpr std::chrono::milliseconds kMotionSpacing{16};
inline constexpr double kGrabMin = 0.02;
inline constexpr double kGrabMax = 0.98;
// Window widths per second.
inline constexpr double kMaxDragVelocity = 8;
// The shortest time step a velocity is measured over, in seconds.
inline constexpr double kMinDragStep = 0.004;
inline constexpr double kVelocityKeep = 0.55;

// The payload of "pet-drag-motion"; velocities in window widths per second.
struct DragMotionPayload {
  bool dragging = false;
  double vx = 0;
  double vy = 0;
};
dispatch::Json to_json(const DragMotionPayload& payload);

// A grab fraction kept 2 % inside the window; a non-finite one is the middle.
double clamp_grab(double fraction);

struct GrabPoint {
  double x = 0.5;
  double y = 0.5;
};

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// What the drag loop asks of the system, replaceable so that it can run on a fake clock.
struct DragSystem {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::optional<ScreenPoint>()> cursor;
  std::function<std::optional<ScreenPoint>()> outer_position;
  std::function<std::optional<host::PhysicalSize>()> outer_size;
  std::function<bool()> left_button_down;
  std::function<void(ScreenPoint)> set_position;
  std::function<std::optional<double>()> scale_factor;
  std::function<void(const DragMotionPayload&)> emit_motion;
  // Records the window's final geometry from the window itself.
  std::function<void()> sync_geometry;
};

// Takes the next drag number and raises the drag flags, as one step.
uint64_t start_drag_turn(WindowCtlState& state);
// Clears the drag flags when generation is still the current drag, as one step; false
// when a newer drag owns them.
bool end_drag_turn(WindowCtlState& state, uint64_t generation);

// The loop of one drag, from its start state to its end.
void run_drag_loop(WindowCtlState& state, uint64_t generation, GrabPoint grab, const DragSystem& system);

// The command: lifts the pet window under the cursor unless the lock or the game
// pass-through is in force, or there is no pet window. Main thread.
void begin_pet_drag(host::App& app, const std::shared_ptr<WindowCtlState>& state, double grab_nx, double grab_ny);

}  // namespace window_ctl
