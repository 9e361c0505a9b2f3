// Placement of the auxiliary windows on the monitor under the pointer. The rules are
// pure functions of the work area, the window's size and the monitor's scale factor.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_context.h"
#include "shell/window_shell.h"

namespace quorvel {

// round() with halves away from zero, clamped to 0..4294967295; not-a-number gives 0.
std::uint32_t round_to_u32(double value);
// round() with halves away from zero, clamped to the signed 32-bit range; not-a-number gives 0.
std::int32_t round_to_i32(double value);
// a - b, stopping at 0.
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b);

// A size in the window's scale converted to the monitor's: round(v / window * monitor).
shell::PhysicalSize convert_to_monitor_scale(shell::PhysicalSize size, double window_scale,
                                             double monitor_scale);

using PlacementRule = shell::PhysicalPosition (*)(const shell::WorkArea& area, std::uint32_t width,
                                                  std::uint32_t height, double monitor_scale);

// Centred, bottom edge 24 logical pixels above the bottom of the work area.
shell::PhysicalPosition capture_placement(const shell::WorkArea& area, std::uint32_t width,
                                          std::uint32_t height, double monitor_scale);
// Centred, top edge 80 logical pixels below the top of the work area.
shell::PhysicalPosition preview_placement(const shell::WorkArea& area, std::uint32_t width,
                                          std::uint32_t height, double monitor_scale);
// Bottom-right corner, 12 logical pixels from the right and bottom edges.
shell::PhysicalPosition notify_placement(const shell::WorkArea& area, std::uint32_t width,
                                         std::uint32_t height, double monitor_scale);

// Moves the window to the rule's position on the monitor under the pointer. Any failure
// ends the placement silently and leaves the window where it is.
void place_on_cursor_monitor(AppContext& app, std::string_view label, PlacementRule rule);

}  // namespace quorvel
