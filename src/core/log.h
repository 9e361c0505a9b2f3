// Recoverable failures are one line on standard error beginning "[quorvel] ".
#pragma once

#include <string_view>

#include "shell/error.h"

namespace quorvel {

// Writes "[quorvel] " + what + "\n" as one write.
void log_line(std::string_view what);
// Writes "[quorvel] " + what + ": " + error.message + "\n".
void log_error(std::string_view what, const Error& error);

}  // namespace quorvel
