// Hands a verified update package to its installer in quiet mode and ends the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/handles.h"
#include "shell/error.h"

namespace quorvel::win32 {

struct StartedInstaller {
  std::filesystem::path package;  // the written installer, inside its private directory
  UniqueHandle process;
};

// What the installer does once installed: nothing, or start the program again (with
// "--autostart" when the running program had it).
enum class AfterInstall { Nothing, Relaunch, RelaunchAutostart };

// The installer's arguments: "/S", the quiet mode of NSIS installers, and for a relaunch
// "/RELAUNCH" (and "/AUTOSTART").
std::wstring installer_arguments(AfterInstall after);

// Writes the package bytes (already verified) as an executable into a new directory under the
// user's temporary folder that only the user can open, and starts it quietly
// (installer_arguments). Does not wait for it.
Result<StartedInstaller> start_quiet_installer(std::span<const std::uint8_t> package,
                                               AfterInstall after = AfterInstall::Nothing);

// start_quiet_installer asking for the relaunch (keeping "--autostart" when this process has
// it), then the process ends with exit code 0 (the installer replaces the running executable
// once it has ended, and starts it again). Returns only when the installer could not be
// started.
Error hand_over_to_installer(std::span<const std::uint8_t> package);

// The private directories earlier update installers ran from (what start_quiet_installer made
// under `temp_directory`, the user's temporary folder when empty): removed with their content.
// A directory still in use (its installer still running) stays for the next start. Returns how
// many were removed.
int remove_leftover_installer_directories(const std::filesystem::path& temp_directory = {});

// A new directory under the user's temporary folder that only the user can open, named as
// start_quiet_installer names its own (so one left behind is removed at a later start): where
// the updater keeps a downloaded package.
Result<std::filesystem::path> create_private_update_directory();

// Whether a name is one that start_quiet_installer gives its directories.
bool is_installer_directory_name(std::wstring_view name);

}  // namespace quorvel::win32
