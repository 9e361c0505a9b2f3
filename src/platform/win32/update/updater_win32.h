// The updater on Windows: WinHTTP, the release manifest, minisign verification (libgcrypt), the
// verified package kept in a private file, and its NSIS installer started in quiet mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/error.h"
#include "shell/updater.h"

namespace quorvel::win32 {

// Starts the installer with the verified bytes; in quiet mode the process ends once it runs,
// so this returns only an error (hand_over_to_installer).
using InstallerHandOver = std::function<Error(std::span<const std::uint8_t> package)>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with placeholders
  std::string public_key;              // base64 of the minisign public key file
  std::string current_version;
  std::int64_t release_time = 0;       // of this build: no manifest signed before it is believed
  std::string install_mode = "quiet";  // the configuration's Windows install mode
  std::uint64_t max_manifest_bytes = 0;
  std::uint64_t max_package_bytes = 0;
  InstallerHandOver hand_over;  // hand_over_to_installer when empty
};

// "{{target}}" windows, "{{arch}}" x86_64 (this build's processor), "{{bundle_type}}" nsis.
inline constexpr char update_target[] = "windows";
inline constexpr char update_bundle_type[] = "nsis";
std::string update_arch();

std::unique_ptr<shell::Updater> make_updater(UpdaterSettings settings);

}  // namespace quorvel::win32
