// Internal helpers of the URL parser: percent-encode sets, UTF-8 repair, host parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quorvel::url::detail {

// One bit per percent-encode set; a byte must be encoded in a set when its bit is on.
enum EncodeSet : std::uint8_t {
  kC0Control = 1,
  kFragment = 2,
  kQuery = 4,
  kSpecialQuery = 8,
  kPath = 16,
  kUserinfo = 32,
  kComponent = 64,
  kFormUrlencoded = 128,
};

struct EncodeTable {
  std::uint8_t bits[256];
};
extern const EncodeTable kEncodeTable;

inline bool must_encode(unsigned char c, EncodeSet set) {
  return (kEncodeTable.bits[c] & set) != 0;
}

// Appends `in` to `out`, percent-encoding every byte in `set` (bytes >= 0x80 are in every set).
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set);

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

inline void append_percent_byte(std::string& out, unsigned char c) {
  char buf[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
  out.append(buf, 3);
}

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends the percent-decoding of `in` (bytes, no UTF-8 interpretation).
void percent_decode_append(std::string& out, std::string_view in);

// Host parsing. Appends the serialised host to `out` and stores its kind.
// `special` selects domain parsing; otherwise an opaque host is parsed.
bool parse_host(std::string_view input, bool special, std::string& out, HostKind& kind);

// UTS #46 ToASCII of a non-ASCII domain (non-transitional, CheckBidi and CheckJoiners on,
// CheckHyphens and STD3 off); one implementation per platform.
bool uts46_to_ascii(std::string_view domain, std::string& ascii);

// Domain to ASCII with the URL Standard's settings (not strict). Appends to `out`.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace quorvel::url::detail
