// freedesktop.org desktop entry files: the reader of the [Desktop Entry] group, the
// string-value escapes and the quoting of Exec values.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace quorvel::linux_system {

// The keys of the [Desktop Entry] group with their values as written (not unescaped); the
// last of a repeated key wins.
struct DesktopEntry {
  std::map<std::string, std::string, std::less<>> keys;
};

// Reads a desktop entry file: valid UTF-8, "[Desktop Entry]" as the first group, every other
// non-comment line a group header or key=value; an error names the first fault.
Result<DesktopEntry> parse_desktop_entry(std::string_view text);

// Undoes the string-value escapes (\s \n \t \r \\); other escapes stay as written.
Result<std::string> unescape_string_value(std::string_view value);
// The escapes every string value gets when written (\\ \n \t \r).
std::string escape_string_value(std::string_view text);

// One Exec argument in double quotes, with the Exec escapes and "%" doubled (before the
// string-value escapes); an error for what a desktop file cannot hold (empty, not UTF-8,
// control characters other than newline, tab and carriage return).
Result<std::string> quote_exec_argument(std::string_view argument);

// Splits an Exec value that is already string-unescaped into its arguments, field codes
// kept as written; an empty result or a quoting error is an error.
Result<std::vector<std::string>> split_exec_value(std::string_view exec);

// The arguments an Exec value (as written in the file) stands for, with "%%" read
// as "%"; an error when the value does not parse.
Result<std::vector<std::string>> parse_desktop_exec_value(std::string_view value);

}  // namespace quorvel::linux_system
