/*
 * Works out where an auxiliary window belongs on the monitor under the pointer and moves it there.
 * place_on_cursor_monitor gathers the measurements from the shell, converts the window's size to
 * that monitor's scale and passes it to a placement rule. The rules use saturating arithmetic in
 * physical pixels, so extreme values stop at a limit instead of wrapping.
 */
#include "windows/placement.h"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

// The work area's signed origin plus an unsigned offset, kept inside the signed range
// instead of wrapping.
std::int32_t offset(std::int32_t origin, std::int64_t delta) {
  // In 64 bits the sum cannot overflow for the 32-bit offsets passed here, so the range checks see
  // the true value.
  const std::int64_t sum = std::int64_t{origin} + delta;
  if (sum > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (sum < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(sum);
}

}  // namespace

std::uint32_t round_to_u32(double value) {
  // Not-a-number fails every comparison below and would reach the cast, which is undefined for
  // values the integer type cannot hold.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded <= 0) return 0;
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

shell::PhysicalSize convert_to_monitor_scale(shell::PhysicalSize size, double window_scale,
                                             double monitor_scale) {
  // A width of 600 at window scale 1.0 becomes 900 on a monitor at 1.5.
  return {round_to_u32(size.width / window_scale * monitor_scale),
          round_to_u32(size.height / window_scale * monitor_scale)};
}

shell::PhysicalPosition capture_placement(const shell::WorkArea& area, std::uint32_t width,
                                          std::uint32_t height, double monitor_scale) {
  const std::uint32_t margin = round_to_u32(24 * monitor_scale);
  // For a 1920 by 1040 area at 0,0 and a 600 by 200 window at scale 1.5, the margin is 36 and the
  // result 660,804. A window wider than the area starts at its left edge.
  return {offset(area.x, saturating_sub(area.width, width) / 2),
          offset(area.y, saturating_sub(saturating_sub(area.height, height), margin))};
}

shell::PhysicalPosition preview_placement(const shell::WorkArea& area, std::uint32_t width,
                                          std::uint32_t /*height*/, double monitor_scale) {
  // The origin may be negative: an area at x -1920, 1920 wide, puts an 800 wide window at -1920 +
  // 560 = -1360.
  return {offset(area.x, saturating_sub(area.width, width) / 2),
          offset(area.y, round_to_i32(80 * monitor_scale))};
}

shell::PhysicalPosition notify_placement(const shell::WorkArea& area, std::uint32_t width,
                                         std::uint32_t height, double monitor_scale) {
  const std::uint32_t margin = round_to_u32(12 * monitor_scale);
  // Each subtraction stops at 0, so an oversized window lands on the area's top-left corner.
  return {offset(area.x, saturating_sub(saturating_sub(area.width, width), margin)),
          offset(area.y, saturating_sub(saturating_sub(area.height, height), margin))};
}

void place_on_cursor_monitor(AppContext& app, std::string_view label, PlacementRule rule) {
  auto& shell = app.shell;
  const auto cursor = shell.cursor_position();
  if (!cursor) return;
  const auto monitor = shell.monitor_at(*cursor);
  // The outer check catches a failed query, the inner one a pointer that is on no monitor.
  if (!monitor || !monitor->has_value()) return;
  const auto size = shell.outer_size(label);
  if (!size) return;
  const auto window_scale = shell.scale_factor(label);
  if (!window_scale) return;
  const double monitor_scale = (*monitor)->scale_factor;
  const shell::PhysicalSize converted =
      convert_to_monitor_scale(*size, *window_scale, monitor_scale);
  const shell::PhysicalPosition position =
      rule((*monitor)->work_area, converted.width, converted.height, monitor_scale);
  (void)shell.set_outer_position(label, position);
}

}  // namespace quorvel
