#include "platform/gtk/download_gate_gtk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <glib.h>

#include "core/utf8.h"
#include "platform/linux/posix_io.h"

namespace quorvel::gtk {

namespace {

constexpr std::size_t max_name_bytes = 200;  // room for " (999)" within NAME_MAX

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // The last component: whatever stands before a separator of either system is dropped.
  if (const auto cut = suggested.find_last_of("/\\"); cut != std::string_view::npos)
    suggested.remove_prefix(cut + 1);
  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    const utf8::Decoded step = utf8::decode(suggested, i);
    i += step.length;
    const char32_t c = step.code_point;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) continue;
    // Format characters (bidirectional overrides and isolates, zero-width ones): a name that
    // shows "txt.exe" as "exe.txt" is not a name the user can trust.
    if (step.well_formed && g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_FORMAT) continue;
    if (name.empty() && (c == '.' || c == ' ')) continue;  // no hidden file, no blank start
    std::string encoded;
    utf8::append(encoded, step.well_formed ? c : utf8::kReplacement);
    if (name.size() + encoded.size() > max_name_bytes) break;
    name += encoded;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? std::string("download") : name;
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  // "archive.tar" keeps its extension; a name without one (or only a leading dot) has none.
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::filesystem::path download_folder(const char* xdg_download_dir, const char* home) {
  if (xdg_download_dir != nullptr && *xdg_download_dir != '\0') return xdg_download_dir;
  return std::filesystem::path(home != nullptr ? home : "") / "Downloads";
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail("cannot create " + folder.string() + ": " + made.message());
  constexpr int attempts = 1000;
  for (int n = 0; n < attempts; ++n) {
    const std::filesystem::path path = folder / numbered_name(name, n);
    const linux_system::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return path;
    if (errno != EEXIST)
      return fail("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return fail("no free name for " + std::string(name) + " in " + folder.string());
}

}  // namespace quorvel::gtk
