// The file toolkit of the Linux platform: one owner for a descriptor, one way to turn errno
// into an Error, and the file operations more than one adapter needs.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "shell/error.h"

namespace quorvel::linux_system {

// Owns one open file descriptor and closes it when it goes; -1 is "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor on; this owner holds none afterwards.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (a close error is lost: use close() where it matters) and takes fd.
  void reset(int fd = -1);
  // Closes what is held and reports the close's error: a write can fail only here (NFS,
  // quotas), so a file whose content matters is closed through this.
  Status close(std::string_view what);

 private:
  int fd_ = -1;
};

// The text the system has for an errno value.
std::string errno_text(int error);

// what + ": " + the text for the error (errno by default, read before anything can change it).
Error errno_error(std::string_view what, int error = errno);

// Writes all of data, going on after short writes and EINTR.
Status write_all(int fd, std::span<const std::byte> data, std::string_view what);
inline Status write_all(int fd, std::string_view data, std::string_view what) {
  return write_all(fd, std::as_bytes(std::span(data.data(), data.size())), what);
}

// The whole content of a file, read with POSIX calls (the iostreams of libstdc++ throw on
// some read errors, such as a folder in the file's place). Nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Replaces path with content so that a reader sees the old file or the whole new one, never
// half of it: a temporary file in the same folder, written, given its mode, flushed to disk,
// then renamed over path. The temporary file never outlives a failure. The folder has to exist.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             mode_t mode);

// Flushes a folder's entries (a rename or a new file in it) to disk.
Status sync_directory(const std::filesystem::path& directory);

}  // namespace quorvel::linux_system
