#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "util/guarded.h"

namespace window_ctl {

// The pet window's outer rectangle in logical points.
struct PetWindowGeom {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  bool logical = true;
};

// One solid area of the pet, as fractions of the window's outer rectangle.
struct HitRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const HitRect&) const = default;
};

// Shared by the commands (main thread), the click-through poller and the drag threads.
struct WindowCtlState {
  util::Guarded<std::optional<PetWindowGeom>> geom;
  util::Guarded<std::vector<HitRect>> hit_rects{std::vector<HitRect>{{0.14, 0.12, 0.72, 0.8}}};
  std::atomic<uint64_t> drag_generation{0};
  std::atomic<bool> locked{false};
  std::atomic<bool> game_safe{true};
  std::atomic<bool> passthrough_active{false};
  std::atomic<bool> ignoring_cursor{false};
  std::atomic<bool> pointer_pressed{false};
  std::atomic<bool> dragging{false};
  // Counts the changes of the pet window's input shape made outside the click-through poller (a
  // press, the lock, a drag's start, a window made anew) and the window's new sizes: in a Wayland
  // session, where the shape follows the hit rectangles, the poller then sets its own again.
  std::atomic<uint64_t> shape_overrides{0};
  // Held only while a drag takes its number and raises the flags, or while an ending drag
  // checks that its number is still current and clears them: without it a drag started
  // in between would find its flags cleared by the old one and die after one pass.
  std::mutex drag_handover;
};

}  // namespace window_ctl
