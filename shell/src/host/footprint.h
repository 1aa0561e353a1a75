#pragma once
#include <cairo.h>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "host/physical.h"

// Some Wayland compositors (mutter 43, KWin 5.27) send every click on the whole rectangle of an
// X window to Xwayland, whatever its input shape: there a see-through window is dead to the
// Wayland windows below it wherever it lies. Such a window can keep its page's layout while its X
// window covers only the part of that layout its page draws on and takes clicks in, its footprint:
// the page lies at an offset inside a smaller X window, moved by the same offset, so that nothing
// on the screen moves.
namespace host {

// The rectangle around the rectangles that hold a pixel; none when none does.
std::optional<PhysicalBox> bounds_of(const std::vector<PhysicalBox>& boxes);

// The bounds of the pixels of an ARGB32 picture that are covered at all, in its pixels; none
// when no pixel is.
std::optional<PhysicalBox> covered_bounds(cairo_surface_t* picture);

struct FootprintRules {
  // Pixels kept around what is drawn and what takes clicks: what the page starts drawing just
  // beyond them shows before the next look finds it. (Measured with bench/footprint.mjs: 24 and
  // 16 left the X window some 70 % of the layout, these some 55 %, and neither more of the
  // pet's drawing beyond it.)
  int margin = 12;
  // Edges snap outward to multiples of this, so that a pet moving a little does not resize its
  // window every time.
  int grid = 8;
  // What was drawn this long ago still counts, so that the window does not shrink back and forth
  // as the pet moves, and shrinks a while after it stopped drawing somewhere.
  std::chrono::milliseconds keep{3000};
};

// The footprint a window should have, from looks at what its page draws.
class FootprintPlan {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FootprintPlan(FootprintRules rules = {}) : rules_(rules) {}

  // One look: what the page draws now and the bounds of where the window takes clicks, in
  // pixels of its layout of that size. The footprint is the rectangle around both over the last
  // `keep`, grown by the margin, snapped outward to the grid and kept within the layout; the
  // whole layout while the page has drawn nothing and takes no click.
  PhysicalBox next(Clock::time_point now, std::optional<PhysicalBox> drawn, std::optional<PhysicalBox> clickable,
                   PhysicalSize layout);

 private:
  FootprintRules rules_;
  std::deque<std::pair<Clock::time_point, PhysicalBox>> seen_;
};

}  // namespace host
