// Marker files: empty files in the per-user application data directory that
// record one-time events.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.h"

namespace quorvel {

namespace markers {
inline constexpr std::string_view launch_at_login_initialized = "launch-at-login-initialized";
inline constexpr std::string_view close_hint_shown = "close-to-tray-hint-shown";
inline constexpr std::string_view relaunch_after_update = "relaunch-after-update";
}  // namespace markers

// The user data root joined with the application identifier.
std::optional<std::filesystem::path> application_data_directory(const shell::SystemFacts& system);

// Creates the marker once; true only when this call created it.
bool record_marker(const shell::SystemFacts& system, std::string_view name);

enum class StartMode { Visible, Hidden };
enum class RelaunchMarker { Absent, Fresh, Stale };

// True when any argument, program path included, is exactly "--autostart".
bool has_launch_flag(const std::vector<std::string>& arguments);
// Reads and deletes the relaunch marker; fresh when at most 900 s old or dated in the future.
RelaunchMarker consume_relaunch_marker(const shell::SystemFacts& system,
                                       std::chrono::system_clock::time_point now);
StartMode decide_start_mode(bool launch_flag, RelaunchMarker relaunch);

}  // namespace quorvel
