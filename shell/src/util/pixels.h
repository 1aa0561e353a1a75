#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace util {

// A floating coordinate as a pixel: nearest integer, halves away from zero, saturated to
// 32 bits, not-a-number giving 0.
inline int32_t round_to_pixel(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (rounded >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

// An integer result of pixel arithmetic done in 64 bits, saturated to 32.
inline int32_t saturate_to_i32(int64_t value) {
  if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace util
