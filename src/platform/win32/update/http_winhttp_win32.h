// HTTPS for the updater on WinHTTP: certificates checked by the system (its certificate store
// and revocation policy as WinHTTP applies them), https only (each redirect followed by hand,
// https only, at most five), resolve/connect/send/receive time-outs, the system's proxy
// settings, size bounds enforced while the body arrives, and a cancel from another thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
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

// Ends the transfers that were given it: cancel(), from any thread, closes the request in
// flight (on Windows, WinHttpCloseHandle from another thread ends a synchronous call under way;
// Wine's WinHTTP lets the call go on) and makes that transfer and every later one fail with
// "the update was cancelled"; a body that is still arriving stops at its next piece.
class TransferCancel {
 public:
  void cancel();
  bool cancelled() const;

  // The request in flight, for https_get: begin() is false once cancelled (the caller then
  // closes the request itself); end() is false when cancel() has closed it (the caller then
  // must not close it again).
  bool begin(void* request);
  bool end(void* request);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  void* request_ = nullptr;
};

// GETs an https address and hands the body to `sink` in pieces: refused as soon as the
// server announces more than `max_bytes` or more than that arrives. Returns the final status
// (2xx) and the body's length through `length`. `cancel` (optional) can end it.
Result<unsigned long> https_get(std::string_view address, std::uint64_t max_bytes,
                                const BodySink& sink, std::uint64_t* length = nullptr,
                                TransferCancel* cancel = nullptr);

// The body of an https GET as text, refused beyond `max_bytes`.
Result<TextResponse> fetch_text(std::string_view address, std::uint64_t max_bytes,
                                TransferCancel* cancel = nullptr);

// Writes the body of an https GET to `file` from its current position. Returns the length.
Result<std::uint64_t> download_to(std::string_view address, HANDLE file, std::uint64_t max_bytes,
                                  TransferCancel* cancel = nullptr);

}  // namespace quorvel::win32
