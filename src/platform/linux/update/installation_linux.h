// The updatable per-user installation on Linux:
//   <prefix>/lib/quorvel-desktop/<version>/quorvel-desktop   one directory per version
//   <prefix>/bin/quorvel-desktop -> ../lib/quorvel-desktop/<version>/quorvel-desktop
// The stable path is the one link; an update switches it with one rename(2).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "update_package/archive.h"

namespace quorvel::linux_update {

struct Installation {
  std::filesystem::path prefix;
  std::filesystem::path versions;     // <prefix>/lib/quorvel-desktop
  std::filesystem::path stable_path;  // <prefix>/bin/quorvel-desktop
  std::string running_version;
};

// The installation this executable belongs to; nothing when it was not installed this way.
std::optional<Installation> find_installation(const std::filesystem::path& executable,
                                              std::string_view running_version);

// Whether this user can write the installation (its versions folder and the link's folder).
bool installation_writable(const Installation& installation);
// A prefix of the system's own ("/usr", "/usr/local", anything under "/usr/" or "/opt/"):
// a package manager (or the administrator) updates what is installed there.
bool is_system_prefix(const std::filesystem::path& prefix);
// Whether the installation updates itself: a per-user one, writable by this user.
bool updates_itself(const Installation& installation);

// Unpacks the checked archive (read through `read`) beside the running version, checks it,
// and switches the stable path to it. Nothing is touched when the installation cannot be
// written; a failure removes what was unpacked and leaves the link as it was.
Status install_version(const Installation& installation, std::string_view version,
                       const update::ArchiveReadAt& read, std::uint64_t archive_size);

// After a start: removes unfinished unpackings and every version but the running one and
// the one the link names.
void remove_old_versions(const Installation& installation);

}  // namespace quorvel::linux_update
