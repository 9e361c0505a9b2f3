/*
 * Turns a Win32 error code into one line of UTF-8 text that always carries the number, and wraps
 * it in an Error with optional context in front.
 */
#include "platform/win32/error_win32.h"

#include <objbase.h>

#include <cwctype>

#include "platform/win32/handles.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {

void CoTaskMemDeleter::operator()(void* memory) const { CoTaskMemFree(memory); }

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocates the buffer itself, so LocalPtr takes it at once and frees it with
  // LocalFree on every way out.
  LocalPtr<wchar_t> owner(buffer);
  std::wstring_view message;
  if (length != 0 && buffer != nullptr) message = std::wstring_view(buffer, length);
  // System messages end with a line break; the error text is one line.
  while (!message.empty() && std::iswspace(static_cast<wint_t>(message.back()))) {
    message.remove_suffix(1);
  }
  // Stays in place when the system has no text or the conversion fails, so code 5 would still give
  // "unknown error (error 5)".
  std::string text = "unknown error";
  if (!message.empty()) {
    if (auto utf8 = utf16_to_utf8(message)) text = std::move(*utf8);
  }
  return text + " (error " + std::to_string(code) + ")";
}

Error win32_error(std::string_view context, DWORD code) {
  std::string message;
  if (!context.empty()) {
    message.append(context);
    message.append(": ");
  }
  message.append(system_error_text(code));
  return Error{std::move(message)};
}

}  // namespace quorvel::win32
