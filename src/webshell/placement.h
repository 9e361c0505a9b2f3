// Where a window goes, in the unit of the toolkit's own work-area rectangles.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quorvel::webshell {

struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A window of the given outer size centred in a work area and kept inside it: a size larger
// than the work area is reduced to it, and a window keeps at least one unit each way (a
// toolkit refuses an empty window). The result is the outer rectangle.
constexpr Rect centre_in_work_area(const Rect& work_area, std::int64_t width,
                                   std::int64_t height) {
  const std::int64_t area_width = std::max<std::int64_t>(work_area.width, 0);
  const std::int64_t area_height = std::max<std::int64_t>(work_area.height, 0);
  const std::int64_t w = std::clamp<std::int64_t>(width, 1, std::max<std::int64_t>(area_width, 1));
  const std::int64_t h =
      std::clamp<std::int64_t>(height, 1, std::max<std::int64_t>(area_height, 1));
  return Rect{work_area.x + (area_width - w) / 2, work_area.y + (area_height - h) / 2, w, h};
}

}  // namespace quorvel::webshell
