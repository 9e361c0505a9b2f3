// The update package: a POSIX ustar archive holding one version directory's contents.
// Every entry is checked before anything is unpacked.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shell/error.h"

namespace quorvel::update {

enum class EntryKind { File, Directory, Symlink };

struct ArchiveEntry {
  EntryKind kind = EntryKind::File;
  std::string path;          // relative, normalised: no "", ".", ".." components, no "/" ends
  std::uint32_t mode = 0;    // permission bits only (0777)
  std::uint64_t offset = 0;  // where a file's bytes start in the archive
  std::uint64_t size = 0;    // a file's length
  std::string link_target;   // a symlink's target, relative, staying inside the directory
};

using ArchiveReadAt =
    std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t>)>;

// Reads the headers of an archive of `archive_size` bytes and checks every entry: header
// checksums, octal fields, only regular files, directories and symlinks; paths relative
// without "..", no entry under a symlink, no entry twice; symlinks relative and resolving
// inside the directory; data inside the archive; the end-of-archive blocks present. Any
// failure rejects the whole archive.
Result<std::vector<ArchiveEntry>> read_archive(const ArchiveReadAt& read,
                                               std::uint64_t archive_size);

// The checks of one path, and of one symlink given its own path, on their own.
Result<std::string> normalise_entry_path(std::string_view path);
Status check_link_target(std::string_view entry_path, std::string_view target);

}  // namespace quorvel::update
