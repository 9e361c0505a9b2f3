#include "platform/linux/update/http_curl_linux.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/linux/posix_io.h"

namespace quorvel::linux_update {

namespace {

constexpr long connect_timeout_s = 30;
constexpr long stall_seconds = 60;  // fewer than 1 byte/s for this long ends the transfer
constexpr long max_redirects = 5;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Sink {
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  std::string* text = nullptr;  // one of the two targets
  int fd = -1;
  int write_errno = 0;
  const std::atomic<bool>* cancelled = nullptr;
};

// Called by libcurl about once a second, also while nothing arrives: non-zero aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  const auto& sink = *static_cast<Sink*>(user);
  return sink.cancelled && sink.cancelled->load() ? 1 : 0;
}

// Called by libcurl from C: never throws (appending may allocate; catch it).
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& sink = *static_cast<Sink*>(user);
  const size_t length = size * count;
  // Subtracting avoids an overflowing sum, and received never passes max_bytes, so the difference
  // cannot wrap. With a bound of 100 and 90 received, a piece of 10 is taken and one of 11 ends
  // the transfer.
  if (length > sink.max_bytes - sink.received) {
    sink.too_large = true;
    return 0;  // aborts the transfer at once
  }
  sink.received += length;
  if (sink.text) {
    try {
      sink.text->append(data, length);
    } catch (...) {
      return 0;
    }
    return length;
  }
  size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(sink.fd, data + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      sink.write_errno = errno;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return length;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status transfer(std::string_view address, Sink& sink, long* status = nullptr) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return fail("the HTTP library could not start");
  CURL* curl = handle.get();
  const std::string url(address);
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // https only, for the first request and every redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
  // Certificates and host names checked against the system store (libcurl's defaults, stated).
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // A server announcing more than the bound is refused before the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorvel-desktop-updater");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (sink.cancelled && sink.cancelled->load()) return fail("the update was cancelled");

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    if (status) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    return {};
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the update was cancelled");
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the download is larger than " + std::to_string(sink.max_bytes) + " bytes");
  }
  if (sink.write_errno != 0) {
    return std::unexpected(
        linux_system::errno_error("writing the download failed", sink.write_errno));
  }
  std::string message = curl_easy_strerror(code);
  if (error_text[0] != '\0') message += std::string(" (") + error_text + ")";
  return fail(message);
}

}  // namespace

Result<TextResponse> fetch_text(std::string_view address, std::uint64_t max_bytes,
                                const std::atomic<bool>* cancelled) {
  TextResponse response;
  Sink sink;
  sink.cancelled = cancelled;
  sink.max_bytes = max_bytes;
  sink.text = &response.body;
  if (auto done = transfer(address, sink, &response.status); !done) {
    return std::unexpected(done.error());
  }
  return response;
}

Result<std::uint64_t> download_to(std::string_view address, int fd, std::uint64_t max_bytes,
                                  const std::atomic<bool>* cancelled) {
  Sink sink;
  sink.cancelled = cancelled;
  sink.max_bytes = max_bytes;
  sink.fd = fd;
  if (auto done = transfer(address, sink); !done) return std::unexpected(done.error());
  return sink.received;
}

}  // namespace quorvel::linux_update
