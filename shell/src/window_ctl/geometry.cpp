#include "window_ctl/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/pixels.h"

namespace window_ctl {
namespace {

// A window's left (or top) edge on one axis, kept on the monitor when the window fits.
int32_t kept_on_monitor(int64_t edge, int64_t length, int32_t monitor_start, uint32_t monitor_length) {
  if (length >= 0 && length <= int64_t{monitor_length})
    edge = std::clamp<int64_t>(edge, monitor_start, int64_t{monitor_start} + monitor_length - length);
  return util::saturate_to_i32(edge);
}

// The window's new left (or top) edge on one axis: the edge on the side away from the
// monitor's centre stays put, and the window is kept on the monitor when it fits.
int32_t anchored_edge(int32_t start, uint32_t length, int32_t new_length, int32_t monitor_start,
                      uint32_t monitor_length) {
  const double centre = start + length / 2.0;
  const double monitor_centre = monitor_start + monitor_length / 2.0;
  const int64_t edge = monitor_centre > centre ? int64_t{start} : int64_t{start} + length - new_length;
  return kept_on_monitor(edge, new_length, monitor_start, monitor_length);
}

// The scale factor the geometry record divides by.
double usable_scale(double scale_factor) {
  return std::isfinite(scale_factor) && scale_factor > 0.1 ? scale_factor : 1.0;
}

// The gap between the window's far edge and the monitor's on one axis.
int64_t far_gap(int32_t start, uint32_t length, int32_t monitor_start, uint32_t monitor_length) {
  return int64_t{monitor_start} + monitor_length - (int64_t{start} + length);
}

bool in_corner(const platform::PixelRect& window, const platform::PixelRect& monitor, double scale_factor) {
  const int64_t margin = corner_margin(scale_factor);
  const auto near = [margin](int64_t gap) { return std::abs(gap - margin) <= kCornerTolerance; };
  return near(far_gap(window.x, window.width, monitor.x, monitor.width)) &&
         near(far_gap(window.y, window.height, monitor.y, monitor.height));
}

// A rectangle by its edges, right and bottom outside it.
struct Edges {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
  bool holds(const Edges& inner) const {
    return left <= inner.left && inner.right <= right && top <= inner.top && inner.bottom <= bottom;
  }
};

Edges edges_of(const platform::PixelRect& r) { return {r.x, r.y, int64_t{r.x} + r.width, int64_t{r.y} + r.height}; }

std::vector<Edges> edges_of(const std::vector<platform::PixelRect>& rects) {
  std::vector<Edges> all;
  for (const auto& r : rects) all.push_back(edges_of(r));
  return all;
}

// The hit rectangles on the screen, cut to the window.
std::vector<Edges> hit_edges(const platform::PixelRect& window, const std::vector<HitRect>& rects) {
  const Edges w = edges_of(window);
  const auto at = [](int64_t start, uint32_t length, double fraction) {
    return int64_t{util::round_to_pixel(start + fraction * length)};
  };
  std::vector<Edges> hits;
  for (const auto& r : rects) {
    const Edges e{std::max(w.left, at(window.x, window.width, r.x)), std::max(w.top, at(window.y, window.height, r.y)),
                  std::min(w.right, at(window.x, window.width, r.x + r.w)),
                  std::min(w.bottom, at(window.y, window.height, r.y + r.h))};
    if (e.left < e.right && e.top < e.bottom) hits.push_back(e);
  }
  if (hits.empty()) hits.push_back(w);
  return hits;
}

// The area that lies both in some rectangle of a and in some rectangle of b: the plane is cut
// along every edge, and each cell lies wholly inside a rectangle or wholly outside it.
int64_t common_area(const std::vector<Edges>& a, const std::vector<Edges>& b) {
  std::vector<int64_t> xs, ys;
  for (const auto* list : {&a, &b}) {
    for (const auto& e : *list) {
      xs.insert(xs.end(), {e.left, e.right});
      ys.insert(ys.end(), {e.top, e.bottom});
    }
  }
  for (auto* cuts : {&xs, &ys}) {
    std::sort(cuts->begin(), cuts->end());
    cuts->erase(std::unique(cuts->begin(), cuts->end()), cuts->end());
  }
  int64_t area = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
      const Edges cell{xs[i], ys[j], xs[i + 1], ys[j + 1]};
      const auto in = [&](const std::vector<Edges>& list) {
        return std::any_of(list.begin(), list.end(), [&](const Edges& e) { return e.holds(cell); });
      };
      if (in(a) && in(b)) area += (cell.right - cell.left) * (cell.bottom - cell.top);
    }
  }
  return area;
}

}  // namespace

PetWindowGeom logical_geom(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale_factor) {
  const double s = usable_scale(scale_factor);
  return {.x = x / s,
          .y = y / s,
          .width = std::max<uint32_t>(width, 1) / s,
          .height = std::max<uint32_t>(height, 1) / s,
          .scale = s,
          .logical = true};
}

platform::PixelRect physical_rect(const PetWindowGeom& geom) {
  const auto length = [](double v) { return static_cast<uint32_t>(std::max(0, util::round_to_pixel(v))); };
  return {util::round_to_pixel(geom.x * geom.scale), util::round_to_pixel(geom.y * geom.scale),
          length(geom.width * geom.scale), length(geom.height * geom.scale)};
}

int32_t corner_margin(double scale_factor) {
  // Already whole, so rounding only saturates.
  return util::round_to_pixel(std::trunc(scale_factor * kCornerMarginPoints));
}

host::PhysicalPosition bottom_right_position(const host::Monitor& monitor, host::PhysicalSize size) {
  const int64_t margin = corner_margin(monitor.scale_factor);
  return {util::saturate_to_i32(int64_t{monitor.position.x} + monitor.size.width - size.width - margin),
          util::saturate_to_i32(int64_t{monitor.position.y} + monitor.size.height - size.height - margin)};
}

ScalePlan plan_corner_anchored_scale(host::PhysicalPosition position, host::PhysicalSize size,
                                     const std::optional<host::Monitor>& monitor, double scale_factor, double scale) {
  const double s = std::clamp(scale, kMinScale, kMaxScale);
  ScalePlan plan{.width = std::round(kBaseWidth * s), .height = std::round(kBaseHeight * s), .position = position};
  if (!monitor) return plan;
  const int32_t pw = util::round_to_pixel(plan.width * scale_factor);
  const int32_t ph = util::round_to_pixel(plan.height * scale_factor);
  plan.position.x = anchored_edge(position.x, size.width, pw, monitor->position.x, monitor->size.width);
  plan.position.y = anchored_edge(position.y, size.height, ph, monitor->position.y, monitor->size.height);
  return plan;
}

std::optional<host::Monitor> monitor_of(host::PhysicalPosition position, host::PhysicalSize size,
                                        const std::vector<host::Monitor>& monitors) {
  const Edges window = edges_of(platform::PixelRect{position.x, position.y, size.width, size.height});
  const auto edges = [](const host::Monitor& m) {
    return edges_of(platform::PixelRect{m.position.x, m.position.y, m.size.width, m.size.height});
  };
  const host::Monitor* best = nullptr;
  int64_t most = 0;
  for (const auto& m : monitors) {
    const int64_t overlap = common_area({window}, {edges(m)});
    if (overlap > most) {
      best = &m;
      most = overlap;
    }
  }
  if (best) return *best;
  // The distance from the window's centre to each monitor, along each axis.
  const int64_t cx = window.left + (window.right - window.left) / 2, cy = window.top + (window.bottom - window.top) / 2;
  const auto gap = [](int64_t v, int64_t low, int64_t high) { return v < low ? low - v : v >= high ? v - high + 1 : 0; };
  int64_t nearest = std::numeric_limits<int64_t>::max();
  for (const auto& m : monitors) {
    const Edges e = edges(m);
    if (const int64_t d = gap(cx, e.left, e.right) + gap(cy, e.top, e.bottom); d < nearest) {
      best = &m;
      nearest = d;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

int64_t hit_area_on(const platform::PixelRect& window, const std::vector<HitRect>& rects,
                    const std::vector<platform::PixelRect>& monitors) {
  return common_area(hit_edges(window, rects), edges_of(monitors));
}

bool out_of_reach_after(const platform::PixelRect& window, const std::vector<HitRect>& rects,
                        const std::vector<platform::PixelRect>& before, const std::vector<platform::PixelRect>& after) {
  const int64_t whole = hit_area_on(window, rects, {window});
  const int64_t now = hit_area_on(window, rects, after);
  return now < whole && (now == 0 || now < hit_area_on(window, rects, before));
}

platform::PixelRect rect_after_display_scale(const platform::PixelRect& before, double old_scale, double new_scale,
                                             const std::optional<platform::PixelRect>& monitor) {
  const double from = usable_scale(old_scale), to = usable_scale(new_scale);
  if (from == to) return before;
  const auto follow = [from, to](uint32_t length) {
    return static_cast<uint32_t>(std::max(0, util::round_to_pixel(length / from * to)));
  };
  platform::PixelRect after{before.x, before.y, follow(before.width), follow(before.height)};
  if (!monitor) return after;
  const auto& m = *monitor;
  if (in_corner(before, m, from)) {
    const int64_t margin = corner_margin(to);
    after.x = kept_on_monitor(int64_t{m.x} + m.width - after.width - margin, after.width, m.x, m.width);
    after.y = kept_on_monitor(int64_t{m.y} + m.height - after.height - margin, after.height, m.y, m.height);
    return after;
  }
  after.x = anchored_edge(before.x, before.width, util::saturate_to_i32(after.width), m.x, m.width);
  after.y = anchored_edge(before.y, before.height, util::saturate_to_i32(after.height), m.y, m.height);
  return after;
}

namespace {

int64_t overlap(const platform::PixelRect& a, const platform::PixelRect& b) { return common_area({edges_of(a)}, {edges_of(b)}); }

// Partly on two monitors or more, and wholly on none.
bool across_monitors(const platform::PixelRect& window, const std::vector<platform::PixelRect>& monitors) {
  const Edges w = edges_of(window);
  int touched = 0;
  for (const auto& m : monitors) {
    if (edges_of(m).holds(w)) return false;
    if (overlap(window, m) > 0) ++touched;
  }
  return touched >= 2;
}

}  // namespace

std::optional<platform::PixelRect> pulled_onto_one_monitor(const platform::PixelRect& window,
                                                           const std::vector<platform::PixelRect>& before,
                                                           const std::vector<platform::PixelRect>& after) {
  if (!across_monitors(window, after) || across_monitors(window, before)) return std::nullopt;
  const platform::PixelRect* most = nullptr;
  int64_t most_area = 0;
  for (const auto& m : after) {
    if (const int64_t area = overlap(window, m); area > most_area) {
      most = &m;
      most_area = area;
    }
  }
  if (!most || window.width > most->width || window.height > most->height) return std::nullopt;
  platform::PixelRect pulled = window;
  pulled.x = kept_on_monitor(window.x, window.width, most->x, most->width);
  pulled.y = kept_on_monitor(window.y, window.height, most->y, most->height);
  return pulled;
}

std::vector<platform::PixelRect> monitors_on_screen(const std::vector<platform::PixelRect>& monitors,
                                                    const platform::PixelRect& screen) {
  const Edges s = edges_of(screen);
  std::vector<platform::PixelRect> shown;
  for (const auto& m : monitors) {
    const Edges e = edges_of(m);
    const Edges cut{std::max(e.left, s.left), std::max(e.top, s.top), std::min(e.right, s.right),
                    std::min(e.bottom, s.bottom)};
    if (cut.left >= cut.right || cut.top >= cut.bottom) continue;
    shown.push_back({util::saturate_to_i32(cut.left), util::saturate_to_i32(cut.top),
                     static_cast<uint32_t>(cut.right - cut.left), static_cast<uint32_t>(cut.bottom - cut.top)});
  }
  if (shown.empty()) shown.push_back(screen);
  return shown;
}

}  // namespace window_ctl
