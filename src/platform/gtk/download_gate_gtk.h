// Where a download the rule of core/download_rule.h lets through is saved, free of GTK types so
// that it is tested without a display: its name never hides, climbs out of the download folder
// or replaces a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvel::gtk {

// The name a suggested file name is saved under: its last path component, without control
// and format characters (Unicode category Cf: bidirectional controls, zero-width characters),
// leading dots and spaces, and valid UTF-8 of at most 200 bytes; "download" when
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
