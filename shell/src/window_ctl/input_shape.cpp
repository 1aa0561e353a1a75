#include "window_ctl/input_shape.h"

#include <algorithm>
#include <cmath>

#include "host/footprint.h"

namespace window_ctl {
namespace {

// The pixel an edge at a fraction of the window's length lies in, as the start of the pixels it
// bounds (a left or top edge) or their end (a right or bottom edge, which takes the pointer too),
// kept inside the window.
int32_t edge_at(double fraction, uint32_t length, bool far_edge) {
  const double pixel = std::floor(fraction * length) + (far_edge ? 1 : 0);
  return static_cast<int32_t>(std::clamp(pixel, 0.0, static_cast<double>(length)));
}

bool finite(const HitRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) &&
         std::isfinite(r.x + r.w) && std::isfinite(r.y + r.h);
}

}  // namespace

std::vector<host::PhysicalBox> hit_boxes(const std::vector<HitRect>& rects, uint32_t width, uint32_t height) {
  std::vector<host::PhysicalBox> boxes;
  for (const auto& r : rects) {
    if (!finite(r) || r.w < 0 || r.h < 0) continue;
    const int32_t left = edge_at(r.x, width, false), top = edge_at(r.y, height, false);
    const int32_t right = edge_at(r.x + r.w, width, true), bottom = edge_at(r.y + r.h, height, true);
    if (left < right && top < bottom) boxes.push_back({left, top, right - left, bottom - top});
  }
  if (boxes.size() > kMaxShapeBoxes) return {*host::bounds_of(boxes)};
  return boxes;
}

}  // namespace window_ctl
