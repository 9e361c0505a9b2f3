// Launch at login on Linux: an XDG autostart entry. The user's entry in
// $XDG_CONFIG_HOME/autostart is the one we write; an entry of the same name in a
// system autostart folder ($XDG_CONFIG_DIRS) is honoured when reading and removed
// when we have the rights. Hidden=true or X-GNOME-Autostart-enabled=false in an
// entry means the user (or the desktop) has not approved it.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/launch_at_login_linux.h"
#include "platform/linux/posix_io.h"
#include "shell/system.h"

namespace quorvel::linux_system {
namespace {

namespace fs = std::filesystem;

// The user's folder and the system folders are searched for this one name. Under a new name,
// entries already written would be neither read nor removed.
constexpr std::string_view entry_file_name = "com.quorvel.desktop.desktop";

// Unset, empty and relative values all come back as nothing, so a caller has one case to handle
// before it tries its next choice.
std::optional<fs::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  // XDG base directory rules: relative values are invalid and ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// A missing entry is neither of the two: read_entry returns an empty optional for it, and
// read_state relies on the difference.
enum class Approval { Approved, NotApproved };

// Reads one autostart entry: nothing when the file does not exist.
Result<std::optional<Approval>> read_entry(const fs::path& path) {
  auto file = read_whole_file(path);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::optional<Approval>{};
  const std::string& text = **file;
  auto entry = parse_desktop_entry(text);
  if (!entry) return std::unexpected(Error{path.string() + ": " + entry.error().message});
  const auto& keys = entry->keys;
  const auto hidden = keys.find("Hidden");
  const auto enabled = keys.find("X-GNOME-Autostart-enabled");
  if ((hidden != keys.end() && hidden->second == "true") ||
      (enabled != keys.end() && enabled->second == "false")) {
    return std::optional<Approval>{Approval::NotApproved};
  }
  const auto exec = keys.find("Exec");
  if (exec == keys.end()) return std::unexpected(Error{path.string() + ": no Exec key"});
  auto unescaped = unescape_string_value(exec->second);
  if (!unescaped)
    return std::unexpected(Error{path.string() + ": Exec: " + unescaped.error().message});
  auto arguments = split_exec_value(*unescaped);
  if (!arguments) return std::unexpected(Error{path.string() + ": " + arguments.error().message});
  return std::optional<Approval>{Approval::Approved};
}

Status remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return {};
  return std::unexpected(errno_error("cannot remove " + path.string(), error));
}

// EROFS belongs here because a read-only system folder, like missing rights, is something
// switch_off cannot change and passes over.
bool is_access_denied(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// Writes the entry through a temporary file in the same folder and a rename, so that a
// reader never sees half an entry.
Status write_entry(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  return write_file_atomically(path, content, 0644);
}

class XdgLaunchAtLogin final : public shell::LaunchAtLogin {
 public:
  explicit XdgLaunchAtLogin(fs::path executable) : executable_(std::move(executable)) {}

  Status switch_on() override {
    auto content = autostart_entry_text(executable_);
    if (!content) return std::unexpected(content.error());
    auto path = user_autostart_entry();
    if (!path) return std::unexpected(path.error());
    return write_entry(*path, *content);
  }

  Status switch_off() override {
    // System entries first, as the machine-wide value is on Windows; without the
    // rights to remove one, that failure is ignored.
    for (const auto& path : system_autostart_entries()) {
      if (::unlink(path.c_str()) == 0) continue;
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) continue;
      if (is_access_denied(error)) continue;
      return std::unexpected(errno_error("cannot remove " + path.string(), error));
    }
    auto path = user_autostart_entry();
    if (!path) return std::unexpected(path.error());
    return remove_entry(*path);
  }

  Result<bool> read_state() override {
    std::optional<Approval> system;
    // The first system folder that holds the entry is the one the desktop uses.
    for (const auto& path : system_autostart_entries()) {
      auto entry = read_entry(path);
      // An entry that cannot be read or parsed makes the whole query fail; it is not taken to mean
      // off.
      if (!entry) return std::unexpected(entry.error());
      if (*entry) {
        system = *entry;
        break;
      }
    }
    auto user_path = user_autostart_entry();
    if (!user_path) return std::unexpected(user_path.error());
    auto user = read_entry(*user_path);
    if (!user) return std::unexpected(user.error());
    if (!system && !*user) return false;
    if (system == Approval::NotApproved) return false;
    // With no user entry the optional is empty and so differs from NotApproved: an approved system
    // entry alone counts as on.
    return *user != Approval::NotApproved;
  }

 private:
  fs::path executable_;
};

}  // namespace

Result<std::string> desktop_exec_value(const fs::path& executable) {
  const std::string path = executable.string();
  if (path.empty()) return fail("empty executable path");
  auto quoted = quote_exec_argument(path);
  if (!quoted) return fail("executable path: " + quoted.error().message);
  return escape_string_value(*quoted + " --autostart");
}

Result<std::string> autostart_entry_text(const fs::path& executable) {
  auto exec = desktop_exec_value(executable);
  if (!exec) return std::unexpected(exec.error());
  // switch_on replaces the whole file with this text, so a Hidden=true or a false flag from an
  // earlier entry is gone afterwards.
  return "[Desktop Entry]\nType=Application\nName=quorvel\nExec=" + *exec +
         "\nX-GNOME-Autostart-enabled=true\n";
}

Result<fs::path> user_autostart_entry() {
  // A relative XDG_CONFIG_HOME counts as unset and leads on to HOME.
  if (auto config = absolute_env_path("XDG_CONFIG_HOME")) {
    return *config / "autostart" / entry_file_name;
  }
  if (auto home = absolute_env_path("HOME"))
    return *home / ".config" / "autostart" / entry_file_name;
  return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

std::vector<fs::path> system_autostart_entries() {
  std::vector<fs::path> entries;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = (dirs != nullptr && *dirs != '\0') ? dirs : "/etc/xdg";
  while (true) {
    const std::size_t colon = list.find(':');
    const std::string_view item = list.substr(0, colon);
    fs::path dir(item);
    // Empty and relative items are skipped: "/etc/xdg::conf:/opt/xdg" gives two entries. If
    // nothing usable is left the result is empty, as the default only stands in for an unset or
    // empty variable.
    if (!item.empty() && dir.is_absolute()) entries.push_back(dir / "autostart" / entry_file_name);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return entries;
}

}  // namespace quorvel::linux_system

namespace quorvel::shell {

std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::filesystem::path& executable) {
  if (executable.empty()) return nullptr;
  return std::make_unique<linux_system::XdgLaunchAtLogin>(executable);
}

}  // namespace quorvel::shell
