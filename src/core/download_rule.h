// Which downloads a window's page may start: only what the user started (a click) in the top
// frame of a page of the service, for the service's own address or an export the page made
// itself (a blob: of the service's origin, a data: address), up to a size bound. Every shell
// asks this before a byte is written.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/window_shell.h"

namespace quorvel {

// The largest download saved; a response that says or turns out to be larger is refused.
inline constexpr std::uint64_t max_download_bytes = std::uint64_t{2} << 30;  // 2 GiB

// What a shell knows of a response that would be saved as a file.
struct DownloadRequest {
  std::string_view page;     // the window's page when the navigation was decided ("" if none)
  std::string_view address;  // the response's address, or the blob: or data: export's
  bool top_frame = false;    // the window's top-level document asked, not an iframe
  shell::Initiator initiator = shell::Initiator::Page;  // of the navigation that asked for it
  std::uint64_t declared_length = 0;                    // 0 when the response gives none
};

enum class DownloadVerdict { Save, NotFromTheService, InAFrame, NoUserGesture, TooLarge };

DownloadVerdict decide_download(const DownloadRequest& request);
// A blob: or data: address: what a page makes itself, saved only as a download.
bool is_page_made_export(std::string_view address);
// The reason of a refusal, for its log line: "refused a download (<reason>): <origin>".
std::string_view refusal_reason(DownloadVerdict verdict);

}  // namespace quorvel
