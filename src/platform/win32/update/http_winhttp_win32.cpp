#include "platform/win32/update/http_winhttp_win32.h"

// after windows.h
#include <winhttp.h>

#include <charconv>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"
#include "url/url.h"

namespace quorvel::win32 {

namespace {

constexpr int resolve_timeout_ms = 30'000;
constexpr int connect_timeout_ms = 30'000;
constexpr int send_timeout_ms = 30'000;
constexpr int receive_timeout_ms = 60'000;  // no byte for this long ends the transfer
// Counts redirects, not requests: the first request and five redirects make six requests, and a
// sixth redirect is an error.
constexpr int max_redirects = 5;
constexpr wchar_t user_agent[] = L"quorvel-desktop-updater";

// Every HINTERNET (session, connection, request) is closed once, by its owner.
struct InternetDeleter {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// The request, whose owner shares it with a TransferCancel while it is in flight: closed here
// unless cancel() has closed it already.
struct RequestDeleter {
  TransferCancel* cancel = nullptr;
  void operator()(HINTERNET handle) const {
    if (cancel == nullptr || cancel->end(handle)) WinHttpCloseHandle(handle);
  }
};
using Request = std::unique_ptr<void, RequestDeleter>;

constexpr char cancelled_message[] = "the update was cancelled";

bool is_cancelled(const TransferCancel* cancel) { return cancel != nullptr && cancel->cancelled(); }

// WinHTTP's codes (12000 and up) have their texts in winhttp.dll, not in the system table.
Error winhttp_error(std::string_view context, DWORD code) {
  // Codes outside WinHTTP's own range, such as 5 for access denied, take their text from the
  // system.
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return win32_error(context, code);
  wchar_t* buffer = nullptr;
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders such as %1. With
  // ALLOCATE_BUFFER the function allocates the text itself and stores its address through the cast
  // pointer, so LocalFree has to release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view message;
  if (length != 0 && buffer != nullptr) message = std::wstring_view(buffer, length);
  // System messages usually end in a full stop and a line break; both are cut so that the error
  // number can follow on the same line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  std::string text;
  if (!message.empty()) text = utf16_to_utf8(message).value_or("");
  // The message is a view into this buffer, so the buffer is freed only after the UTF-8 copy is
  // made.
  if (buffer) LocalFree(buffer);
  // Reached when no system text was found or it could not be converted, so the error still says
  // something.
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        text = "the operation timed out";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "the server name could not be resolved";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "the connection could not be made";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "the connection was reset or ended";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        text = "the server's certificate is not trusted";
        break;
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        text = "the secure connection failed";
        break;
      default:
        text = "WinHTTP error";
        break;
    }
  }
  // The context "receiving the body" with code 12002 and the fallback text gives "receiving the
  // body: the operation timed out (error 12002)".
  std::string message_text(context);
  message_text += ": " + text + " (error " + std::to_string(code) + ")";
  return Error{std::move(message_text)};
}
std::unexpected<Error> winhttp_failure(std::string_view context, DWORD code) {
  return std::unexpected<Error>(winhttp_error(context, code));
}

// A failed WinHTTP call: the cancel's own failure when it was cancelled meanwhile (the closed
// request makes the call fail with whatever error WinHTTP gives).
std::unexpected<Error> call_failure(const TransferCancel* cancel, std::string_view context,
                                    DWORD code) {
  if (is_cancelled(cancel)) return fail(cancelled_message);
  return winhttp_failure(context, code);
}

// One header of a received response as text; nothing when it is absent.
std::optional<std::wstring> header_text(HINTERNET request, DWORD which) {
  // The value is queried twice. The first call has no buffer and is expected to fail with the size
  // needed, in bytes; another outcome counts as an absent header.
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // WinHTTP counts bytes, the string counts characters. For "1234" the first call reports 10 bytes
  // with the terminator, which gives 6 characters here; the second reports 8 without it, so the
  // text is cut to 4.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// Accepts decimal digits only. A sign, a space, a list such as "12, 12" or an empty text gives
// nothing, and so does a number beyond 64 bits, which from_chars reports as out of range.
std::optional<std::uint64_t> parse_length(std::wstring_view text) {
  std::string digits;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    digits.push_back(static_cast<char>(c));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return value;
}

Error too_large(std::uint64_t max_bytes) {
  return Error{"the download is larger than " + std::to_string(max_bytes) + " bytes"};
}

Result<Internet> open_session() {
  // The system's proxy settings where WinHTTP knows them (Windows 8.1 and later), the
  // configured WinHTTP proxy otherwise.
  HINTERNET session = WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr)
    return winhttp_failure("the HTTP library could not start", GetLastError());
  // Owned from here on, so the failing return below closes the session too.
  Internet owner(session);
  // Requests made from the session later inherit these time-outs, so they are set before the first
  // one is created.
  if (!WinHttpSetTimeouts(session, resolve_timeout_ms, connect_timeout_ms, send_timeout_ms,
                          receive_timeout_ms)) {
    return winhttp_failure("setting the time-outs", GetLastError());
  }
  return owner;
}

// The answer to one request, before its body is read.
struct Answer {
  Internet connection;
  Request request;
  unsigned long status = 0;
  // Empty when the server sends no Content-Length, as with a chunked body; the final length check
  // is then skipped.
  std::optional<std::uint64_t> announced_length;
  std::optional<std::wstring> location;
};

Result<Answer> send_request(HINTERNET session, const url::Url& address, TransferCancel* cancel) {
  if (address.scheme() != "https") return fail("only https addresses are fetched");
  if (!address.username().empty() || !address.password().empty()) {
    return fail("an address with credentials is not fetched");
  }
  std::string host(address.hostname());
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const auto wide_host = utf8_to_utf16(host);
  const auto object = utf8_to_utf16(address.pathname() + address.search());
  if (!wide_host || !object || wide_host->empty()) return fail("the address cannot be fetched");
  const INTERNET_PORT port = address.explicit_port().value_or(INTERNET_DEFAULT_HTTPS_PORT);

  Answer answer;
  answer.connection.reset(WinHttpConnect(session, wide_host->c_str(), port, 0));
  if (!answer.connection) return winhttp_failure("connecting to " + host, GetLastError());
  const wchar_t* accept_any[] = {L"*/*", nullptr};
  HINTERNET request = WinHttpOpenRequest(answer.connection.get(), L"GET", object->c_str(), nullptr,
                                         WINHTTP_NO_REFERER, accept_any, WINHTTP_FLAG_SECURE);
  if (request == nullptr) return winhttp_failure("preparing the request", GetLastError());
  // From here on a cancel from another thread closes the request, ending the call under way.
  if (cancel != nullptr && !cancel->begin(request)) {
    WinHttpCloseHandle(request);
    return fail(cancelled_message);
  }
  answer.request = Request(request, RequestDeleter{cancel});
  // Redirects are followed by hand below (https only, counted); no cookies are kept. The
  // certificate checks are WinHTTP's defaults: no SECURITY_FLAG_IGNORE_* is ever set.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return winhttp_failure("preparing the request", GetLastError());
  }
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0)) {
    return call_failure(cancel, "sending the request to " + host, GetLastError());
  }
  if (!WinHttpReceiveResponse(request, nullptr)) {
    return call_failure(cancel, "receiving the answer from " + host, GetLastError());
  }
  // Cancelled while the answer arrived: the request may be closed already, so it is not used.
  if (is_cancelled(cancel)) return fail(cancelled_message);
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return call_failure(cancel, "reading the answer's status", GetLastError());
  }
  answer.status = status;
  if (auto length = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
    answer.announced_length = parse_length(*length);
    if (!answer.announced_length) return fail("the answer's length is malformed");
  }
  answer.location = header_text(request, WINHTTP_QUERY_LOCATION);
  return answer;
}

// Other 3xx codes, such as 300 and 304, are left out and end as status errors in https_get.
bool is_redirect(unsigned long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void TransferCancel::cancel() {
  HINTERNET request = nullptr;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    request = std::exchange(request_, nullptr);  // this is its owner now
  }
  if (request != nullptr) WinHttpCloseHandle(request);
}

bool TransferCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool TransferCancel::begin(void* request) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  request_ = request;
  return true;
}

bool TransferCancel::end(void* request) {
  std::lock_guard lock(mutex_);
  if (request_ != request) return false;
  request_ = nullptr;
  return true;
}

Result<unsigned long> https_get(std::string_view address, std::uint64_t max_bytes,
                                const BodySink& sink, std::uint64_t* length,
                                TransferCancel* cancel) {
  if (is_cancelled(cancel)) return fail(cancelled_message);
  auto current = url::parse(address);
  if (!current) return fail("the address is not a URL");
  auto session = open_session();
  if (!session) return std::unexpected(session.error());

  for (int redirects = 0;; ++redirects) {
    auto answer = send_request(session->get(), *current, cancel);
    if (!answer) return std::unexpected(answer.error());
    if (is_redirect(answer->status)) {
      if (redirects == max_redirects) return fail("too many redirects");
      if (!answer->location) return fail("a redirect without a location");
      const auto location = utf16_to_utf8(*answer->location);
      if (!location) return fail("a redirect to a malformed location");
      const url::Url base = *current;
      auto next = url::parse(*location, &base);
      if (!next) return fail("a redirect to a malformed location");
      if (next->scheme() != "https") return fail("a redirect away from https was refused");
      current = std::move(next);
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      return fail("the server answered with HTTP status " + std::to_string(answer->status));
    }
    // A server announcing more than the bound is refused before the body is read.
    if (answer->announced_length && *answer->announced_length > max_bytes) {
      return std::unexpected(too_large(max_bytes));
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t received = 0;
    while (true) {
      DWORD read = 0;
      if (!WinHttpReadData(answer->request.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                           &read)) {
        return call_failure(cancel, "receiving the body", GetLastError());
      }
      // A body still arriving stops at its next piece (where closing the request did not end
      // the read: Wine).
      if (is_cancelled(cancel)) return fail(cancelled_message);
      if (read == 0) break;
      if (read > max_bytes - received) return std::unexpected(too_large(max_bytes));
      received += read;
      if (auto taken = sink(std::span<const std::uint8_t>(buffer.data(), read)); !taken) {
        return std::unexpected(taken.error());
      }
    }
    if (answer->announced_length && received != *answer->announced_length) {
      return fail("the answer ended after " + std::to_string(received) + " of " +
                  std::to_string(*answer->announced_length) + " bytes");
    }
    if (length) *length = received;
    return answer->status;
  }
}

Result<TextResponse> fetch_text(std::string_view address, std::uint64_t max_bytes,
                                TransferCancel* cancel) {
  TextResponse response;
  auto status = https_get(
      address, max_bytes,
      [&response](std::span<const std::uint8_t> piece) {
        response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return Status{};
      },
      nullptr, cancel);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

Result<std::uint64_t> download_to(std::string_view address, HANDLE file, std::uint64_t max_bytes,
                                  TransferCancel* cancel) {
  std::uint64_t length = 0;
  auto status = https_get(
      address, max_bytes,
      [file](std::span<const std::uint8_t> piece) -> Status {
        while (!piece.empty()) {
          DWORD written = 0;
          if (!WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) ||
              written == 0) {
            return win32_failure("writing the download failed", GetLastError());
          }
          piece = piece.subspan(written);
        }
        return {};
      },
      &length, cancel);
  if (!status) return std::unexpected(status.error());
  return length;
}

}  // namespace quorvel::win32
