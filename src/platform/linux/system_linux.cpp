// Linux answers to the platform facts: XDG data home, the locale environment
// and /proc/self/exe.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/linux/posix_io.h"
#include "shell/system.h"

namespace quorvel::linux_system {
namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// "de_DE.UTF-8@euro" -> "de_DE": the codeset and modifier say nothing about the language.
std::string_view without_codeset(std::string_view name) {
  const auto cut = name.find_first_of(".@");
  return cut == std::string_view::npos ? name : name.substr(0, cut);
}

std::optional<std::filesystem::path> home_directory() {
  const std::string_view home = environment("HOME");
  if (!home.empty() && home.front() == '/') return std::filesystem::path(home);
  // HOME unset or relative: the password database still knows the account's home.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace
}  // namespace quorvel::linux_system

// The platform facts shell/system.h declares.
namespace quorvel::shell {

using linux_system::environment;
using linux_system::home_directory;
using linux_system::without_codeset;

std::optional<std::filesystem::path> user_data_root() {
  const std::string_view data_home = environment("XDG_DATA_HOME");
  // The XDG base directory rules ignore relative values.
  if (!data_home.empty() && data_home.front() == '/') return std::filesystem::path(data_home);
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::vector<std::string> preferred_language_names() {
  std::vector<std::string> names;
  // The first variable that is set and non-empty decides, as gettext reads them.
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string_view value = environment(variable);
    if (value.empty()) continue;
    while (!value.empty()) {
      const auto colon = value.find(':');
      const std::string_view entry = without_codeset(value.substr(0, colon));
      if (!entry.empty()) names.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      value.remove_prefix(colon + 1);
    }
    if (!names.empty()) break;
  }
  // The C locale names no language at all.
  if (!names.empty() && (names.front() == "C" || names.front() == "POSIX")) names.clear();
  return names;
}

std::optional<std::filesystem::path> running_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  // In the updatable installation (<prefix>/lib/quorvel-desktop/<version>/quorvel-desktop) the
  // program to name is the stable <prefix>/bin/quorvel-desktop: the version folder goes away
  // with the next update.
  const auto versions = path.parent_path().parent_path();
  if (path.filename() == "quorvel-desktop" && versions.filename() == "quorvel-desktop" &&
      versions.parent_path().filename() == "lib") {
    auto stable = versions.parent_path().parent_path() / "bin" / "quorvel-desktop";
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(stable, error))) return stable;
  }
  return path;
}

Result<bool> create_new_file(const std::filesystem::path& path) {
  const linux_system::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    const int code = errno;
    if (code == EEXIST) return false;
    return fail(linux_system::errno_text(code));
  }
  return true;
}

}  // namespace quorvel::shell
