// Facts about the Windows user and process: RoamingAppData, the preferred UI languages and
// the path of the running executable.
#include "shell/system.h"

#include <windows.h>
// after windows.h, which they build on
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/error_win32.h"
#include "platform/win32/handles.h"
#include "platform/win32/system_win32.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {

std::vector<std::string> split_language_buffer(std::span<const wchar_t> buffer) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= buffer.size(); ++i) {
    if (i < buffer.size() && buffer[i] != L'\0') continue;
    if (i > start) {
      if (auto name = utf16_to_utf8(std::wstring_view(buffer.data() + start, i - start))) {
        names.push_back(std::move(*name));
      }
    }
    start = i + 1;
  }
  return names;
}

}  // namespace quorvel::win32

namespace quorvel::shell {

std::optional<std::filesystem::path> user_data_root() {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  // The shell allocates the text even on some failures; it is always ours to free.
  win32::CoTaskMemPtr<wchar_t> owner(folder);
  if (FAILED(result) || folder == nullptr || folder[0] == L'\0') return std::nullopt;
  return std::filesystem::path(folder);
}

std::vector<std::string> preferred_language_names() {
  ULONG count = 0;
  ULONG length = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0) {
    return {};
  }
  std::wstring buffer(length, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &length)) return {};
  buffer.resize(std::min<std::size_t>(length, buffer.size()));
  return win32::split_language_buffer(buffer);
}

std::optional<std::filesystem::path> running_executable_path() {
  // Paths can exceed MAX_PATH; grow until the whole path fits (the API truncates silently
  // and returns the buffer size when it does not).
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD written = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (written == 0) return std::nullopt;
    if (written < size) {
      buffer.resize(written);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768 * 2) return std::nullopt;  // beyond the longest Win32 path
    buffer.resize(buffer.size() * 2);
  }
}

Result<bool> create_new_file(const std::filesystem::path& path) {
  win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return true;
  const DWORD error = GetLastError();
  // A directory standing at the path answers "access denied" rather than "exists".
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return false;
  }
  return win32::win32_failure({}, error);
}

}  // namespace quorvel::shell
