#include "host/footprint.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace host {
namespace {

// The rectangle around both.
PhysicalBox around(const PhysicalBox& a, const PhysicalBox& b) {
  const int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int64_t right = std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

// An edge moved out by the margin and snapped outward to the grid, within 0 ... length.
int64_t snap_down(int64_t edge, int margin, int grid) {
  const int64_t moved = edge - margin;
  const int64_t snapped = moved >= 0 ? moved / grid * grid : -((-moved + grid - 1) / grid * grid);
  return std::max<int64_t>(snapped, 0);
}

int64_t snap_up(int64_t edge, int margin, int grid, uint32_t length) {
  const int64_t moved = edge + margin;
  const int64_t snapped = moved >= 0 ? (moved + grid - 1) / grid * grid : -(-moved / grid * grid);
  return std::min<int64_t>(snapped, length);
}

}  // namespace

std::optional<PhysicalBox> bounds_of(const std::vector<PhysicalBox>& boxes) {
  std::optional<PhysicalBox> bounds;
  for (const PhysicalBox& box : boxes) {
    if (box.width <= 0 || box.height <= 0) continue;
    bounds = bounds ? around(*bounds, box) : box;
  }
  return bounds;
}

std::optional<PhysicalBox> covered_bounds(cairo_surface_t* picture) {
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    int first = 0;
    while (first < width && !(row[first] >> 24)) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (!(row[last] >> 24)) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    if (top == height) top = y;
    bottom = y;
  }
  if (right < 0) return std::nullopt;
  return PhysicalBox{left, top, right - left + 1, bottom - top + 1};
}

PhysicalBox FootprintPlan::next(Clock::time_point now, std::optional<PhysicalBox> drawn,
                                std::optional<PhysicalBox> clickable, PhysicalSize layout) {
  const PhysicalBox whole{0, 0, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height)};
  std::optional<PhysicalBox> needed = drawn;
  if (clickable && clickable->width > 0 && clickable->height > 0) needed = needed ? around(*needed, *clickable) : *clickable;
  if (needed) seen_.emplace_back(now, *needed);
  while (!seen_.empty() && now - seen_.front().first > rules_.keep) seen_.pop_front();
  if (seen_.empty()) return whole;
  PhysicalBox all = seen_.front().second;
  for (const auto& [at, box] : seen_) all = around(all, box);
  const int grid = std::max(rules_.grid, 1);
  const int64_t left = snap_down(all.x, rules_.margin, grid), top = snap_down(all.y, rules_.margin, grid);
  const int64_t right = snap_up(int64_t{all.x} + all.width, rules_.margin, grid, layout.width);
  const int64_t bottom = snap_up(int64_t{all.y} + all.height, rules_.margin, grid, layout.height);
  // What was seen lies wholly outside the layout.
  if (right <= left || bottom <= top) return whole;
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

}  // namespace host
