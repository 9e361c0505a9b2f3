// Error values built from Win32 error codes and the system's own message for them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvel::win32 {

// The system message for the code (FormatMessageW) followed by the code, for example
// "Access is denied. (error 5)"; "unknown error (error N)" when the system has no text.
std::string system_error_text(DWORD code);

// An error whose message is `context + ": " + system_error_text(code)`, or only the system
// text when no context is given.
Error win32_error(std::string_view context, DWORD code);
inline std::unexpected<Error> win32_failure(std::string_view context, DWORD code) {
  return std::unexpected<Error>(win32_error(context, code));
}

}  // namespace quorvel::win32
