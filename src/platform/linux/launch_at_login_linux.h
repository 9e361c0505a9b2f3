// The XDG autostart entry behind launch at login on Linux.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/error.h"

namespace quorvel::linux_system {

// The Exec value (as written in the file) that starts the executable with
// "--autostart": the path quoted and escaped by the Desktop Entry rules.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

// The complete entry written when launch at login is switched on.
Result<std::string> autostart_entry_text(const std::filesystem::path& executable);

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) joined with the entry name.
Result<std::filesystem::path> user_autostart_entry();

// Each folder of $XDG_CONFIG_DIRS (default /etc/xdg) + "/autostart/" + the entry name,
// in order of precedence.
std::vector<std::filesystem::path> system_autostart_entries();

}  // namespace quorvel::linux_system
