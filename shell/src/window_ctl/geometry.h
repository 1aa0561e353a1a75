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
// How far, in physical pixels, a window's right and bottom gaps may stray from the corner margin
// while it still counts as sitting in its corner: positions pass through logical points, which
// can lose a pixel at a scale of 2 or more.
inline constexpr int64_t kCornerTolerance = 2;

// The geometry record for an outer rectangle in physical pixels. A scale factor that is
// not finite or at most 0.1 counts as 1; a zero size counts as one pixel.
PetWindowGeom logical_geom(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale_factor);
// The outer rectangle a geometry record stands for, in physical pixels.
platform::PixelRect physical_rect(const PetWindowGeom& geom);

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

// Where the display's scale going from `old_scale` to `new_scale` sends a window that lay at
// `before` (physical pixels) on `monitor`: its logical size stays, so its physical size follows
// the new scale, and it is placed as a pet scale of its own would place it, the edges on the far
// side of the monitor's centre kept and the window kept on the monitor where it fits. A window in
// its corner (its right and bottom edges the old scale's margin in from the monitor's, within
// kCornerTolerance) stays in the corner, the new scale's margin in. Without a monitor the window
// keeps its top-left corner. Scales count as the geometry record counts them (not finite or at
// most 0.1: 1); equal scales leave the window as it was.
platform::PixelRect rect_after_display_scale(const platform::PixelRect& before, double old_scale, double new_scale,
                                             const std::optional<platform::PixelRect>& monitor);

// Where a change of the monitors from `before` to `after` sends a window that it has left lying
// across the border of two monitors, when it did not lie across two before: into the monitor that
// holds most of it, moved no further than that takes. Nothing when the window need not move, or
// cannot lie wholly on that monitor.
std::optional<platform::PixelRect> pulled_onto_one_monitor(const platform::PixelRect& window,
                                                           const std::vector<platform::PixelRect>& before,
                                                           const std::vector<platform::PixelRect>& after);

// The monitors as the screen shows them: each cut to the screen, those wholly outside it left out
// (RandR keeps a monitor set by hand when the screen shrinks away from it); the screen itself when
// none is left.
std::vector<platform::PixelRect> monitors_on_screen(const std::vector<platform::PixelRect>& monitors,
                                                    const platform::PixelRect& screen);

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
