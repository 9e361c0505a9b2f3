// UTF-8: the one decoder, validator and encoder every layer uses (the URL layer too, which is
// why this module has its own target at the bottom of the build and depends on nothing).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point = kReplacement;  // U+FFFD when ill-formed
  std::size_t length = 0;              // bytes taken, at least 1
  bool well_formed = false;
};

// The sequence at `at` (less than text.size()). An ill-formed one takes the length of its
// maximal subpart, as the Unicode Standard's replacement practice (and the WHATWG decoder)
// count it: overlong forms, surrogates and values past U+10FFFF are ill-formed.
Decoded decode(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// Appends the encoding of `code_point` (a scalar value; anything else appends U+FFFD).
void append(std::string& out, char32_t code_point);

// Appends `text` with every maximal ill-formed subpart replaced by U+FFFD.
void append_repaired(std::string& out, std::string_view text);

}  // namespace quorvel::utf8
