// The XDG autostart entry behind launch at login on Linux.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace quorvel::shell {

// The keys of the [Desktop Entry] group with their values as written (not unescaped); the
// last of a repeated key wins.
struct DesktopEntry {
  std::map<std::string, std::string, std::less<>> keys;
};

// Reads a desktop entry file: valid UTF-8, "[Desktop Entry]" as the first group, every other
// non-comment line a group header or key=value; an error names the first fault.
Result<DesktopEntry> parse_desktop_entry(std::string_view text);

// The Exec value (as written in the file) that starts the executable with
// "--autostart": the path quoted and escaped by the Desktop Entry rules.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

// The arguments an Exec value (as written in the file) stands for, with "%%" read
// as "%"; an error when the value does not parse.
Result<std::vector<std::string>> parse_desktop_exec_value(std::string_view value);

// The complete entry written when launch at login is switched on.
Result<std::string> autostart_entry_text(const std::filesystem::path& executable);

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) joined with the entry name.
Result<std::filesystem::path> user_autostart_entry();

// Each folder of $XDG_CONFIG_DIRS (default /etc/xdg) + "/autostart/" + the entry name,
// in order of precedence.
std::vector<std::filesystem::path> system_autostart_entries();

}  // namespace quorvel::shell
