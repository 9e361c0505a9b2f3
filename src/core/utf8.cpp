/*
 * Decodes, checks, encodes and repairs UTF-8. Validation and repair both step through the text
 * with decode, moving on by the length it reports, so they agree on what is ill-formed. That
 * length is at least 1, which is what makes their loops end.
 */
#include "core/utf8.h"

namespace quorvel::utf8 {

Decoded decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t code = 0;
  // The second byte's range narrows for E0, ED, F0 and F4: that rules out overlong forms,
  // surrogates and values past U+10FFFF without decoding first.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, so they fall to the last branch with stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t taken = 1;
  // E2 82 AC gives 2, then 0x82, then 0x20AC, and ends with taken at 3. For E2 82 41 the loop
  // stops at taken 2, so 41 is left to be decoded by itself.
  for (; taken <= need; ++taken) {
    if (at + taken >= text.size()) break;
    const auto next = static_cast<unsigned char>(text[at + taken]);
    if (next < low || next > high) break;
    code = (code << 6) | (next & 0x3F);
    // The narrowed range applies to the second byte alone; later bytes may be anything from 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
  }
  if (taken == need + 1) return {code, taken, true};
  return {kReplacement, taken, false};
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded step = decode(text, i);
    if (!step.well_formed) return false;
    i += step.length;
  }
  return true;
}

// The lead byte carries the length mark and the top bits, each later byte six more: U+00E9 becomes
// C3 A9.
void append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_repaired(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the well-formed bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const Decoded step = decode(text, i);
    if (!step.well_formed) {
      out.append(text.data() + run, i - run);
      append(out, kReplacement);
      // The next run starts after the bad bytes, so they are never copied.
      run = i + step.length;
    }
    i += step.length;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace quorvel::utf8
