// Hands an address to the user's default browser, mail or phone handler (ShellExecuteExW).
#pragma once

#include <string_view>

#include "shell/services.h"

namespace quorvel::win32 {

// True for the schemes the opener hands on: "http", "https", "mailto" and "tel". The text is
// a serialised URL, so its scheme is already lower case.
bool is_openable_address(std::string_view address);

class ShellExecuteLauncher final : public shell::UriLauncher {
 public:
  // Addresses of other schemes are refused with an error and never reach the shell, which
  // would otherwise start programs and open files named by them.
  Status launch(std::string_view uri) override;
};

}  // namespace quorvel::win32
