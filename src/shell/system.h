// Facts about the user and the process that each platform answers in one
// implementation file of its own (system_linux.cpp, system_win32.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.h"

namespace quorvel::shell {

// The per-user folder application data lives under (XDG data home, RoamingAppData),
// without the application identifier; nothing when it cannot be resolved.
std::optional<std::filesystem::path> user_data_root();

// The user's preferred UI language names, most preferred first, as UTF-8.
std::vector<std::string> preferred_language_names();

// The full path of the running executable; nothing when it cannot be read.
std::optional<std::filesystem::path> running_executable_path();

// Creates an empty file with create-new semantics (O_EXCL, CREATE_NEW) and closes it: true when
// this call created it, false when something already exists at the path, an error otherwise.
// (The C library's fopen "x" mode is ignored by the Windows C runtime.)
Result<bool> create_new_file(const std::filesystem::path& path);

}  // namespace quorvel::shell

#include <memory>

#include "shell/services.h"

namespace quorvel::shell {

// The launch-at-login entry for the given executable (XDG autostart entry on Linux,
// the Run registry value on Windows).
std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::filesystem::path& executable);

}  // namespace quorvel::shell
