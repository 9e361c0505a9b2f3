// HTTPS for the updater on WinHTTP: certificates checked by the system (its certificate store
// and revocation policy as WinHTTP applies them), https only (each redirect followed by hand,
// https only, at most five), resolve/connect/send/receive time-outs, the system's proxy
// settings, and size bounds enforced while the body arrives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvel::win32 {

struct TextResponse {
  unsigned long status = 0;  // 2xx; other statuses are errors
  std::string body;
};

// Takes each piece of the body as it arrives; an error ends the transfer.
using BodySink = std::function<Status(std::span<const std::uint8_t> piece)>;

// GETs an https address and hands the body to `sink` in pieces: refused as soon as the
// server announces more than `max_bytes` or more than that arrives. Returns the final status
// (2xx) and the body's length through `length`.
Result<unsigned long> https_get(std::string_view address, std::uint64_t max_bytes,
                                const BodySink& sink, std::uint64_t* length = nullptr);

// The body of an https GET as text, refused beyond `max_bytes`.
Result<TextResponse> fetch_text(std::string_view address, std::uint64_t max_bytes);

// Writes the body of an https GET to `file` from its current position. Returns the length.
Result<std::uint64_t> download_to(std::string_view address, HANDLE file, std::uint64_t max_bytes);

}  // namespace quorvel::win32
