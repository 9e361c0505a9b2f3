#include "platform/win32/external_opener_win32.h"

#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <array>
#include <string>

#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {

bool is_openable_address(std::string_view address) {
  static constexpr std::array<std::string_view, 4> prefixes = {
      "http:", "https:", "mailto:", "tel:"};
  for (std::string_view prefix : prefixes) {
    if (address.starts_with(prefix)) return true;
  }
  return false;
}

Status ShellExecuteLauncher::launch(std::string_view uri) {
  if (!is_openable_address(uri)) {
    return fail(
        "refusing to hand an address of another scheme than http, https, mailto or tel "
        "to the shell");
  }
  auto wide = utf8_to_utf16(uri);
  if (!wide || wide->find(L'\0') != std::wstring::npos) {
    return win32_failure("the address is not valid text", ERROR_INVALID_PARAMETER);
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No process handle (nothing waits for the handler), but the call itself finishes its work
  // before it returns: the caller may be a worker thread that ends right after.
  info.fMask = SEE_MASK_NOASYNC;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;  // the default action
  info.lpFile = wide->c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return win32_failure({}, GetLastError());
  return {};
}

}  // namespace quorvel::win32
