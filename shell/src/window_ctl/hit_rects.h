#pragma once
#include <vector>

#include "dispatch/dispatcher.h"
#include "host/expected.h"
#include "window_ctl/state.h"

namespace window_ctl {

// Reads the rects argument: each element an object with the numbers "x", "y", "w" and
// "h" (other keys ignored) or an array of exactly four numbers. One bad element makes the
// whole list unreadable; the error is the reader's description of it.
host::Expected<std::vector<HitRect>> read_hit_rects(const dispatch::Json& rects);

// Whether a point in window fractions lies on one of the rectangles, edges included.
bool over_any(const std::vector<HitRect>& rects, double nx, double ny);

}  // namespace window_ctl
