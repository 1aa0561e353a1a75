#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "host/window.h"
#include "platform/window_list.h"
#include "window_ctl/state.h"

// The window arithmetic of the pet window, kept apart from the window system so that
// every rule can be checked on its own.
namespace window_ctl {

// The pet window's size at scale 1, in logical points.
inline constexpr double kBaseWidth = 420;
inline constexpr double kBaseHeight = 330;
inline constexpr double kMinScale = 0.5;
inline constexpr double kMaxScale = 2.0;
// The gap between the pet window and the screen's corner, in points.
inline constexpr double kCornerMarginPoints = 24;

// The geometry record for an outer rectangle in physical pixels. A scale factor that is
// not finite or at most 0.1 counts as 1; a zero size counts as one pixel.
PetWindowGeom logical_geom(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale_factor);

// 24 points in physical pixels, truncated toward zero.
int32_t corner_margin(double scale_factor);

// Where a window of this outer size sits 24 points in from the monitor's bottom-right corner.
host::PhysicalPosition bottom_right_position(const host::Monitor& monitor, host::PhysicalSize size);

// The monitor a window is on: the one it overlaps most, else the one nearest its centre.
std::optional<host::Monitor> monitor_of(host::PhysicalPosition position, host::PhysicalSize size,
                                        const std::vector<host::Monitor>& monitors);

// The pixels of the pet's hit area that lie on the monitors. The hit area is the union of the
// hit rectangles within the window's outer rectangle; when they cover none of it, the whole
// window, where the pet is drawn all the same.
int64_t hit_area_on(const platform::PixelRect& window, const std::vector<HitRect>& rects,
                    const std::vector<platform::PixelRect>& monitors);

// Whether a change of the monitors from `before` to `after` has taken the pet out of reach: its
// hit area no longer lies wholly on the monitors, and less of it does than before, or none at
// all. A pet left partly off the screen on purpose stays where it is while a change takes none
// of it away.
bool out_of_reach_after(const platform::PixelRect& window, const std::vector<HitRect>& rects,
                        const std::vector<platform::PixelRect>& before, const std::vector<platform::PixelRect>& after);

struct ScalePlan {
  // The new size in whole logical points.
  double width = 0;
  double height = 0;
  host::PhysicalPosition position;
};

// The new size and position for a pet scale: the window keeps the edges nearest its
// monitor's sides and stays on the monitor where it fits.
ScalePlan plan_corner_anchored_scale(host::PhysicalPosition position, host::PhysicalSize size,
                                     const std::optional<host::Monitor>& monitor, double scale_factor, double scale);

}  // namespace window_ctl
