// Conversions between the UTF-8 the application uses and the UTF-16 of Win32.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::win32 {

// Strict: unpaired surrogates make the conversion fail.
std::optional<std::string> utf16_to_utf8(std::wstring_view text);
// Strict: malformed, overlong or surrogate-encoding UTF-8 makes the conversion fail.
std::optional<std::wstring> utf8_to_utf16(std::string_view text);

}  // namespace quorvel::win32
