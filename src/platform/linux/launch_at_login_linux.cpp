// Launch at login on Linux: an XDG autostart entry. The user's entry in
// $XDG_CONFIG_HOME/autostart is the one we write; an entry of the same name in a
// system autostart folder ($XDG_CONFIG_DIRS) is honoured when reading and removed
// when we have the rights. Hidden=true or X-GNOME-Autostart-enabled=false in an
// entry means the user (or the desktop) has not approved it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/utf8.h"
#include "platform/linux/launch_at_login_linux.h"
#include "shell/system.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

// The user's folder and the system folders are searched for this one name. Under a new name,
// entries already written would be neither read nor removed.
constexpr std::string_view entry_file_name = "com.quorvel.desktop.desktop";

std::string errno_text(int error) { return std::system_category().message(error); }

// The error number is a parameter because a later call such as close may overwrite errno; callers
// save it first where cleanup comes in between.
Error io_error(std::string_view what, const fs::path& path, int error) {
  return Error{std::string(what) + " " + path.string() + ": " + errno_text(error)};
}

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

// Undoes the string-value escapes of desktop files (\s \n \t \r \\).
Result<std::string> unescape_string_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    // Tested before the index moves on, so the read in the switch stays inside the value.
    if (i + 1 == value.size()) return fail("dangling backslash");
    switch (value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        // Other escapes are reserved for list separators in other value types;
        // keep them as written, as the reference parsers do.
        out.push_back('\\');
        // An Exec value holding \$ therefore keeps both characters, and split_exec then reads them
        // as an escape inside quotes.
        out.push_back(value[i]);
        break;
    }
  }
  return out;
}

}  // namespace

// Walks the text line by line. Lines of other groups must have the right form too, but their keys
// are dropped.
Result<DesktopEntry> parse_desktop_entry(std::string_view text) {
  if (!utf8::is_valid(text)) return fail("not valid UTF-8");
  DesktopEntry entry;
  bool seen_main_group = false;
  bool in_main_group = false;
  bool seen_any_group = false;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  // With <= even an empty text gets one pass, as a single empty line, and then fails below for
  // want of the main group.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    // Files with CRLF line ends parse too; a "\r" left in place would make a group header fail the
    // test for its closing bracket.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == '[') {
      // A lone "[" also fails here, as its last character is not "]", so the size minus 2 below
      // cannot wrap around.
      if (line.back() != ']') {
        return fail("line " + std::to_string(line_number) + ": bad group header");
      }
      const std::string_view name = line.substr(1, line.size() - 2);
      if (name == "Desktop Entry") {
        if (seen_main_group) return fail("duplicate [Desktop Entry] group");
        // The main group has to come first.
        if (seen_any_group) return fail("[Desktop Entry] is not the first group");
        seen_main_group = true;
        in_main_group = true;
      } else {
        in_main_group = false;
      }
      seen_any_group = true;
      if (end == text.size()) break;
      continue;
    }
    // The first "=" splits the line, so a value may contain more of them: "Exec=/bin/a --x=1" has
    // the key "Exec" and the value "/bin/a --x=1".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !seen_any_group) {
      return fail("line " + std::to_string(line_number) + ": not a key=value line");
    }
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (key.empty()) return fail("line " + std::to_string(line_number) + ": empty key");
    if (in_main_group) entry.keys.insert_or_assign(std::string(key), std::string(value));
    if (end == text.size()) break;
  }
  if (!seen_main_group) return fail("no [Desktop Entry] group");
  return entry;
}

namespace {

// Splits an Exec value (already string-unescaped) into arguments by the quoting rules
// of freedesktop.org desktop entries. An empty result or a quoting error is an error.
Result<std::vector<std::string>> split_exec(std::string_view exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    // Quotes have to enclose a whole argument. The value "/opt/a b/q" --autostart, with its
    // quotes, gives /opt/a b/q and --autostart, while a quote in the middle of a bare argument is
    // refused below.
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        const char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == exec.size()) return fail("Exec: dangling backslash in quotes");
          const char escaped = exec[i++];
          if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') {
            return fail("Exec: invalid escape in quotes");
          }
          argument.push_back(escaped);
        } else {
          argument.push_back(c);
        }
      }
      if (!closed) return fail("Exec: unterminated quote");
      if (i < exec.size() && exec[i] != ' ') return fail("Exec: text after a closing quote");
    } else {
      while (i < exec.size() && exec[i] != ' ') {
        const char c = exec[i++];
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          return fail("Exec: reserved character outside quotes");
        }
        argument.push_back(c);
      }
    }
    // Field codes: "%%" is a literal percent sign, "%x" a code; a lone "%" is malformed.
    for (std::size_t k = 0; k < argument.size(); ++k) {
      // This loop only checks; the signs stay in the argument for the caller. "50%%" passes
      // because the second sign is skipped along with the first, while "50%" and "%%%" end in a
      // lone sign and fail.
      if (argument[k] != '%') continue;
      if (k + 1 == argument.size()) return fail("Exec: lone percent sign");
      ++k;
    }
    arguments.push_back(std::move(argument));
  }
  if (arguments.empty()) return fail("Exec is empty");
  return arguments;
}

// A missing entry is neither of the two: read_entry returns an empty optional for it, and
// read_state relies on the difference.
enum class Approval { Approved, NotApproved };

// Reads a whole file with POSIX calls (the iostreams of libstdc++ throw on some read
// errors, such as a folder in the file's place). Nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    if (error == ENOENT || error == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(io_error("cannot read", path, error));
  }
  std::string text;
  char buffer[4096];
  while (true) {
    // Opening a folder read-only succeeds on Linux; it is this read that fails, and the folder is
    // then reported as an error rather than as a missing entry.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      return std::unexpected(io_error("cannot read", path, error));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(text)};
}

// Reads one autostart entry: nothing when the file does not exist.
Result<std::optional<Approval>> read_entry(const fs::path& path) {
  auto file = read_whole_file(path);
  if (!file) return std::unexpected(file.error());
  // The outer result carries failure and the inner optional carries absence, so callers have to
  // test both layers.
  if (!*file) return std::optional<Approval>{};
  const std::string& text = **file;
  auto entry = parse_desktop_entry(text);
  if (!entry) return std::unexpected(Error{path.string() + ": " + entry.error().message});
  const auto& keys = entry->keys;
  const auto hidden = keys.find("Hidden");
  const auto enabled = keys.find("X-GNOME-Autostart-enabled");
  // Comes before the Exec checks, so a switched-off entry needs no usable Exec value. The
  // comparison is exact, with lower-case values.
  if ((hidden != keys.end() && hidden->second == "true") ||
      (enabled != keys.end() && enabled->second == "false")) {
    return std::optional<Approval>{Approval::NotApproved};
  }
  const auto exec = keys.find("Exec");
  if (exec == keys.end()) return std::unexpected(Error{path.string() + ": no Exec key"});
  auto unescaped = unescape_string_value(exec->second);
  if (!unescaped)
    return std::unexpected(Error{path.string() + ": Exec: " + unescaped.error().message});
  // The arguments themselves are not used. Splitting them shows whether the command can be parsed,
  // and an entry that fails this is an error, not an approved one.
  auto arguments = split_exec(*unescaped);
  if (!arguments) return std::unexpected(Error{path.string() + ": " + arguments.error().message});
  return std::optional<Approval>{Approval::Approved};
}

// An entry that is already gone counts as removed, so switching off twice succeeds.
Status remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return {};
  return std::unexpected(io_error("cannot remove", path, error));
}

// EROFS belongs here because a read-only system folder, like missing rights, is something
// switch_off cannot change and passes over.
bool is_access_denied(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// One write call may take only part of the data. If 4 of 10 bytes are taken, the view shrinks to
// the other 6 and the loop goes on; an interrupted call is repeated with the same data.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes the file through a temporary file in the same folder and a rename, so that
// a reader never sees half an entry.
Status write_atomically(const fs::path& path, std::string_view content) {
  std::error_code ec;
  // Folders that already exist are no error, so this is also right for every later write.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  // mkstemp replaces the six X characters in this string, so from then on temp holds the real name
  // that the cleanup and the rename need. The file sits beside its target because rename cannot
  // cross file systems.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return std::unexpected(io_error("cannot create a file in", path.parent_path(), errno));
  // For failures while the descriptor is still open. The finished error is passed in, so its text
  // is made before close and unlink can change errno.
  auto cleanup_fail = [&](Error error) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  // mkstemp creates the file readable by its owner alone; this gives it the usual mode, whatever
  // the umask.
  if (::fchmod(fd, 0644) != 0) return cleanup_fail(io_error("cannot set mode of", temp, errno));
  if (auto written = write_all(fd, content); !written) {
    return cleanup_fail(Error{"cannot write " + temp + ": " + written.error().message});
  }
  // The data goes to disk before the rename, or a crash could leave the final name on an empty or
  // partial file.
  if (::fsync(fd) != 0) return cleanup_fail(io_error("cannot flush", temp, errno));
  // A late write error can still show up here. cleanup_fail would close the descriptor a second
  // time, so this branch only removes the file.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error("cannot write", temp, error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error("cannot replace", path, error));
  }
  return {};
}

// Keeps no on/off state of its own: each call goes to the files again, so changes made by the
// desktop or the user are seen at the next read.
class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  explicit XdgLaunchAtLogin(fs::path executable) : executable_(std::move(executable)) {}

  Status switch_on() override {
    // The text is made before any file is touched, so a path that cannot be written as an Exec
    // value leaves an existing entry as it was.
    auto content = autostart_entry_text(executable_);
    if (!content) return std::unexpected(content.error());
    auto path = user_autostart_entry();
    if (!path) return std::unexpected(path.error());
    return write_atomically(*path, *content);
  }

  Status switch_off() override {
    // System entries first, as the machine-wide value is on Windows; without the
    // rights to remove one, that failure is ignored.
    for (const auto& path : system_autostart_entries()) {
      // The loop goes on after a success, since removing the entry from one folder would bring the
      // one in the next folder into effect.
      if (::unlink(path.c_str()) == 0) continue;
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) continue;
      if (is_access_denied(error)) continue;
      return std::unexpected(io_error("cannot remove", path, error));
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

// Escapes in two layers, which parse_desktop_exec_value undoes in reverse: first the quoting of
// Exec arguments, then the escapes of string values. The path /opt/a$b becomes "/opt/a\$b" after
// the first and "/opt/a\\$b" after the second, quotes included.
Result<std::string> desktop_exec_value(const fs::path& executable) {
  const std::string path = executable.string();
  if (path.empty()) return fail("empty executable path");
  if (!utf8::is_valid(path)) return fail("executable path is not valid UTF-8: " + path);
  std::string quoted = "\"";
  for (const char c : path) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would pass for
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    // Desktop files have no escape for other control characters.
    if (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') {
      return fail("executable path holds a control character: " + path);
    }
    // A backslash in the path is doubled here and again below, so it takes four in the file.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');  // field codes start with '%'
    quoted.push_back(c);
  }
  quoted += "\" --autostart";
  // Then the escaping every string value gets in a desktop file.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value.push_back(c);
    }
  }
  return value;
}

Result<std::vector<std::string>> parse_desktop_exec_value(std::string_view value) {
  auto unescaped = unescape_string_value(value);
  if (!unescaped) return std::unexpected(unescaped.error());
  auto arguments = split_exec(*unescaped);
  if (!arguments) return arguments;
  for (auto& argument : *arguments) {
    std::string literal;
    for (std::size_t k = 0; k < argument.size(); ++k) {
      // Skips the first sign of a pair and keeps the second, so "50%%" becomes "50%". A code such
      // as "%u" stays as it is.
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
      literal.push_back(argument[k]);
    }
    argument = std::move(literal);
  }
  return arguments;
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

// Returns null for an empty path, so callers have to test the pointer before using it.
std::unique_ptr<LaunchAtLogin> make_launch_at_login(const fs::path& executable) {
  if (executable.empty()) return nullptr;
  return std::make_unique<XdgLaunchAtLogin>(executable);
}

}  // namespace quorvel::shell
