/*
 * Converts text between UTF-16 and UTF-8 one code point at a time and returns nothing at the first
 * malformed sequence, so callers never get a partly converted text.
 */
#include "platform/win32/text_win32.h"

#include <cstdint>

#include "core/utf8.h"

namespace quorvel::win32 {

static_assert(sizeof(wchar_t) == 2, "Win32 text is UTF-16");

std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
    char32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) return std::nullopt;
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half; the loop's own step passes the high one.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    utf8::append(out, code);
  }
  return out;
}

std::optional<std::wstring> utf8_to_utf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded step = utf8::decode(text, i);
    if (!step.well_formed) return std::nullopt;
    char32_t code = step.code_point;
    if (code >= 0x10000) {
      code -= 0x10000;
      // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    i += step.length;
  }
  return out;
}

}  // namespace quorvel::win32
