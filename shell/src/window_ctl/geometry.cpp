#include "window_ctl/geometry.h"

#include <algorithm>
#include <cmath>

#include "lib/pixels.h"

namespace window_ctl {
namespace {

// The window's new left (or top) edge on one axis: the edge on the side away from the
// monitor's centre stays put, and the window is kept on the monitor when it fits.
int32_t anchored_edge(int32_t start, uint32_t length, int32_t new_length, int32_t monitor_start,
                      uint32_t monitor_length) {
  const double centre = start + length / 2.0;
  const double monitor_centre = monitor_start + monitor_length / 2.0;
  int64_t edge = monitor_centre > centre ? int64_t{start} : int64_t{start} + length - new_length;
  if (new_length >= 0 && static_cast<uint32_t>(new_length) <= monitor_length)
    edge = std::clamp<int64_t>(edge, monitor_start, int64_t{monitor_start} + monitor_length - new_length);
  return lib::saturate_to_i32(edge);
}

}  // namespace

PetWindowGeom logical_geom(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale_factor) {
  const double s = std::isfinite(scale_factor) && scale_factor > 0.1 ? scale_factor : 1.0;
  return {.x = x / s,
          .y = y / s,
          .width = std::max<uint32_t>(width, 1) / s,
          .height = std::max<uint32_t>(height, 1) / s,
          .scale = s,
          .logical = true};
}

int32_t corner_margin(double scale_factor) {
  // Already whole, so rounding only saturates.
  return lib::round_to_pixel(std::trunc(scale_factor * kCornerMarginPoints));
}

host::PhysicalPosition bottom_right_position(const host::Monitor& monitor, host::PhysicalSize size) {
  const int64_t margin = corner_margin(monitor.scale_factor);
  return {lib::saturate_to_i32(int64_t{monitor.position.x} + monitor.size.width - size.width - margin),
          lib::saturate_to_i32(int64_t{monitor.position.y} + monitor.size.height - size.height - margin)};
}

ScalePlan plan_corner_anchored_scale(host::PhysicalPosition position, host::PhysicalSize size,
                                     const std::optional<host::Monitor>& monitor, double scale_factor, double scale) {
  const double s = std::clamp(scale, kMinScale, kMaxScale);
  ScalePlan plan{.width = std::round(kBaseWidth * s), .height = std::round(kBaseHeight * s), .position = position};
  if (!monitor) return plan;
  const int32_t pw = lib::round_to_pixel(plan.width * scale_factor);
  const int32_t ph = lib::round_to_pixel(plan.height * scale_factor);
  plan.position.x = anchored_edge(position.x, size.width, pw, monitor->position.x, monitor->size.width);
  plan.position.y = anchored_edge(position.y, size.height, ph, monitor->position.y, monitor->size.height);
  return plan;
}

}  // namespace window_ctl
