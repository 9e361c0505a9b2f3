#include "platform/linux/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace quorvel::linux_system {

namespace fs = std::filesystem;

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // Linux frees the descriptor even when close fails (EINTR included): never retry.
  if (old >= 0) ::close(old);
}

Status UniqueFd::close(std::string_view what) {
  const int old = release();
  if (old >= 0 && ::close(old) != 0) return std::unexpected(errno_error(what));
  return {};
}

std::string errno_text(int error) { return std::system_category().message(error); }

Error errno_error(std::string_view what, int error) {
  return Error{std::string(what) + ": " + errno_text(error)};
}

Status write_all(int fd, std::span<const std::byte> data, std::string_view what) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(what));
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(errno_error("cannot read " + path.string(), error));
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("cannot read " + path.string()));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>{std::move(text)};
}

Status write_file_atomically(const fs::path& path, std::string_view content, mode_t mode) {
  std::string temp = path.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd)
    return std::unexpected(errno_error("cannot create a file in " + path.parent_path().string()));
  const auto give_up = [&](Error error) -> Status {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (::fchmod(fd.get(), mode) != 0) return give_up(errno_error("cannot set mode of " + temp));
  if (auto written = write_all(fd.get(), content, "cannot write " + temp); !written) {
    return give_up(written.error());
  }
  if (::fsync(fd.get()) != 0) return give_up(errno_error("cannot flush " + temp));
  if (auto closed = fd.close("cannot write " + temp); !closed) return give_up(closed.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return give_up(errno_error("cannot replace " + path.string()));
  }
  return {};
}

Status sync_directory(const fs::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    return std::unexpected(errno_error("syncing " + directory.string()));
  return {};
}

}  // namespace quorvel::linux_system
