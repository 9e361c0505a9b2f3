// The checks of a window asked for, before a shell builds anything for it: the error strings
// are the same whichever shell answers.
#pragma once

#include <string>

#include "shell/error.h"
#include "shell/window_shell.h"

namespace quorvel::webshell {

enum class LabelInUse { No, Yes };

// A label names one window: refused when empty or in use.
Status check_label(const shell::WindowSettings& settings, LabelInUse in_use);
// The address the window loads first: its embedded asset's address (refused when there is no
// such asset) or its web address made canonical (refused when it is none).
Result<std::string> first_address(const shell::WindowSettings& settings);

}  // namespace quorvel::webshell
