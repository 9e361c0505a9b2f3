// Pixel arithmetic of the GTK shell, free of GTK types so that it can be tested
// without a display. GDK works in logical pixels; the shell interface speaks
// physical pixels for positions, outer sizes and work areas.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "webshell/placement.h"

namespace quorvel::gtk {

// Logical -> physical for a coordinate or a length.
constexpr std::int64_t to_physical(std::int64_t logical, int scale) {
  return logical * std::max(scale, 1);
}

// Physical -> logical for a coordinate: the logical pixel that holds the physical
// one, so negative coordinates round towards minus infinity.
constexpr std::int64_t to_logical_coordinate(std::int64_t physical, int scale) {
  const std::int64_t s = std::max(scale, 1);
  const std::int64_t q = physical / s;
  return (physical % s != 0 && physical < 0) ? q - 1 : q;
}

// A requested size in logical pixels (possibly fractional) as whole GTK pixels:
// rounded half away from zero, at least 1.
inline int logical_length(double value) {
  if (!std::isfinite(value) || value < 1.0) return 1;
  const double rounded = std::round(value);
  return rounded > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(rounded);
}

constexpr bool contains(const webshell::Rect& rect, std::int64_t x, std::int64_t y) {
  return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

// Unsigned 32-bit view of a length; negative or oversized values saturate.
constexpr std::uint32_t clamp_u32(std::int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

constexpr std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Auto-repeat filter for a grabbed key: the X server repeats key presses while a
// key is held; only the first press after a release counts.
class KeyRepeatFilter {
 public:
  // True when this press should act.
  bool on_press() {
    if (held_) return false;
    held_ = true;
    return true;
  }
  void on_release() { held_ = false; }

 private:
  bool held_ = false;
};

}  // namespace quorvel::gtk
