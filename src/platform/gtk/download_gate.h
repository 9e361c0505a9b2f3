// Which files a window's page may save and under which name, free of GTK types so that it is
// tested without a display. A download is saved only when the user started it (a click) in a
// page of the service, for the service's own address, in the window's top frame; its name never
// hides, climbs out of the download folder or replaces a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "shell/window_shell.h"

namespace quorvel::gtk {

// The largest download saved; a response that says or turns out to be larger is refused.
inline constexpr std::uint64_t max_download_bytes = std::uint64_t{2} << 30;  // 2 GiB

// What the shell knows of a response WebKit would save as a file.
struct DownloadRequest {
  std::string_view page;     // the window's page when the navigation was decided ("" if none)
  std::string_view address;  // the response's address
  bool top_frame = false;    // the main resource of the window's top frame, not an iframe's
  shell::Initiator initiator = shell::Initiator::Page;  // of the navigation that asked for it
  std::uint64_t declared_length = 0;                    // 0 when the response gives none
};

enum class DownloadVerdict { Save, NotFromTheService, InAFrame, NoUserGesture, TooLarge };

DownloadVerdict decide_download(const DownloadRequest& request);
// The reason of a refusal, for its log line.
std::string_view refusal_reason(DownloadVerdict verdict);

// The name a suggested file name is saved under: its last path component, without control
// characters, leading dots and spaces, and valid UTF-8 of at most 200 bytes; "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);
// The n-th choice of a name: n = 0 is the name itself, then "report (1).txt", "report (2).txt".
std::string numbered_name(std::string_view name, int n);

// The user's download folder: XDG's DOWNLOAD directory when set, else "Downloads" in the home.
std::filesystem::path download_folder(const char* xdg_download_dir, const char* home);

// Creates a new, empty file for a download in `folder` (made if missing) under the first
// free numbered name; never replaces or follows anything that exists.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name);

}  // namespace quorvel::gtk
