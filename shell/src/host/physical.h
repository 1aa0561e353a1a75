#pragma once
#include <cstdint>

namespace host {

// Positions and sizes in physical pixels: on the screen, or of a window from its top-left corner.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A rectangle of a window, physical pixels from its top-left corner.
struct PhysicalBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalBox&) const = default;
};

}  // namespace host
