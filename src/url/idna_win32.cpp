// UTS #46 processing through the system's IdnToAscii. The Linux build is the one checked
// against the web-platform-tests data; Windows follows the system's IDNA tables.
#include <windows.h>

#include <string>

#include "url/internal.h"

namespace quorvel::url::detail {

bool uts46_to_ascii(std::string_view domain, std::string& ascii) {
  if (domain.empty() || domain.size() > 0x7fffffff / 4) return false;
  const int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(),
                                           static_cast<int>(domain.size()), nullptr, 0);
  if (wide_len <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(),
                      static_cast<int>(domain.size()), wide.data(), wide_len);
  const int out_len = IdnToAscii(0, wide.data(), wide_len, nullptr, 0);
  if (out_len <= 0) return false;
  std::wstring out(static_cast<std::size_t>(out_len), L'\0');
  if (IdnToAscii(0, wide.data(), wide_len, out.data(), out_len) <= 0) return false;
  ascii.clear();
  for (const wchar_t c : out) {
    if (c >= 0x80) return false;
    ascii.push_back(static_cast<char>(c >= L'A' && c <= L'Z' ? c | 0x20 : c));
  }
  return true;
}

}  // namespace quorvel::url::detail
