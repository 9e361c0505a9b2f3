// HTTPS for the updater on libcurl: certificates verified against the system store, https
// only (redirects too), connect and stall time-outs, and size bounds enforced while reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvel::linux_update {

struct TextResponse {
  long status = 0;  // 2xx; other statuses are errors
  std::string body;
};

// Set from another thread, `cancelled` ends a transfer within about a second (an error).

// The body of an https GET, refused beyond `max_bytes`.
Result<TextResponse> fetch_text(std::string_view address, std::uint64_t max_bytes,
                                const std::atomic<bool>* cancelled = nullptr);
// Writes the body of an https GET to `fd` from its current position; stops (with an error)
// as soon as more than `max_bytes` arrive or the server announces more. Returns the length.
Result<std::uint64_t> download_to(std::string_view address, int fd, std::uint64_t max_bytes,
                                  const std::atomic<bool>* cancelled = nullptr);

}  // namespace quorvel::linux_update
