#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/window.h"
#include "window_ctl/state.h"

// In a Wayland session X learns where the pointer is only while it lies over X windows, so the
// pet window cannot follow the pointer to let clicks through: its input shape is the pet itself,
// and a compositor that honours input shapes routes each click by it.
namespace window_ctl {

// Which part of the pet window takes the pointer.
struct InputShape {
  enum class Kind { Nothing, Whole, HitRects };
  Kind kind = Kind::Whole;
  // For HitRects: the page's rectangles as it sent them, fractions of the window.
  std::vector<HitRect> rects;
  bool operator==(const InputShape&) const = default;
};

// More rectangles than this are taken as the one rectangle around them all: no page draws that
// many parts, and the shape stays a small request.
inline constexpr size_t kMaxShapeBoxes = 64;

// The pixels of a window of that size where the hit rectangles take the pointer, as the X11
// session's hit test decides for a pointer on a pixel, edges included (a pixel an edge only
// passes through takes it too): each rectangle cut to the window, those that are not finite, of
// negative size or outside the window left out.
std::vector<host::PhysicalBox> hit_boxes(const std::vector<HitRect>& rects, uint32_t width, uint32_t height);

}  // namespace window_ctl
