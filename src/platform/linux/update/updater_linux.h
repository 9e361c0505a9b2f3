// The updater on Linux: libcurl, the release manifest, minisign verification with libsodium,
// and the versioned per-user installation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/updater.h"

namespace quorvel::linux_update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with placeholders
  std::string public_key;              // base64 of the minisign public key file
  std::string current_version;
  std::int64_t release_time = 0;  // of this build: no manifest signed before it is believed
  std::uint64_t max_manifest_bytes = 0;
  std::uint64_t max_package_bytes = 0;
};

// The updater for this executable; its installation is found from /proc/self/exe.
std::unique_ptr<shell::Updater> make_updater(UpdaterSettings settings);

// "versioned" for the updatable per-user installation, "unmanaged" otherwise.
std::string bundle_type_of_running_executable(const std::string& current_version);

}  // namespace quorvel::linux_update
