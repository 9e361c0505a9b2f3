// Hosts: domains (UTS #46 through ICU), IPv4, IPv6 and opaque hosts, plus the
// byte-level helpers they share with the parser.

#include <array>
#include <cstring>

#include "core/utf8.h"
#include "url/internal.h"

namespace quorvel::url::detail {
namespace {

// Turns the host part of a URL into its serialised form and a kind, and builds the tables that
// decide which bytes are escaped or refused. parse_host picks the route: brackets go to the IPv6
// pair, a non-special host is checked and escaped, and other hosts are percent-decoded, mapped to
// ASCII and then tested for IPv4. The IPv4 test must come after the mapping, so that digits
// written as %31 still count as digits. Results are appended to the caller's string, which is back
// at its old length after a failure. The scratch strings are thread-local, so a view into one is
// good only until the next call on that thread.
constexpr EncodeTable make_encode_table() {
  EncodeTable t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    // The bound is 0x7e, so DEL and the bytes from 0x80 up belong here and, through c0, to the
    // other sets too. U+00E9 (bytes C3 A9) is therefore written as %C3%A9.
    const bool c0 = c < 0x20 || c > 0x7e;
    if (c0) bits |= kC0Control;
    // This set stands beside the chain below: it has '`', which the query set lacks, and lacks
    // '#', which the query set has.
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    if (fragment) bits |= kFragment;
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (query) bits |= kQuery;
    if (query || c == '\'') bits |= kSpecialQuery;
    // Path, userinfo, component and form each build on the set before, so a character added to
    // query reaches them all. The apostrophe of the special query set is not in this chain until
    // the form set adds it.
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (path) bits |= kPath;
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    if (userinfo) bits |= kUserinfo;
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    if (component) bits |= kComponent;
    // What stays unescaped in the form set is letters, digits and '*', '-', '.', '_'.
    if (component || c == '!' || (c >= '\'' && c <= ')') || c == '~') bits |= kFormUrlencoded;
    t.bits[c] = bits;
  }
  return t;
}

// Forbidden host code points (bit 1) and forbidden domain code points (bit 2), ASCII only.
constexpr std::array<std::uint8_t, 128> make_forbidden_table() {
  std::array<std::uint8_t, 128> t{};
  // The explicit length is needed because the list begins with NUL, where a plain C string would
  // end. The value 3 sets both bits, so a byte refused in a host is refused in a domain too.
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18)) t[c] = 3;
  for (int c = 0; c < 0x20; ++c) t[c] |= 2;
  // Domain bit only: a '%' left after decoding, as in "a%zz", fails a domain, while an opaque host
  // may keep its escapes.
  t['%'] |= 2;
  t[0x7f] |= 2;
  return t;
}
constexpr auto kForbidden = make_forbidden_table();

// The range test comes first because the table has 128 entries; bytes from 0x80 up are not
// forbidden at this level.
bool is_forbidden_host_byte(unsigned char c) { return c < 128 && (kForbidden[c] & 1); }
bool is_forbidden_domain_byte(unsigned char c) { return c < 128 && (kForbidden[c] & 2); }

// IPv4 number parser. Returns false on failure; values are saturated above 2^32.
bool parse_ipv4_number(std::string_view in, std::uint64_t& value) {
  // An empty part fails, which rejects "1..2". A bare "0x" is accepted: nothing is left after the
  // prefix, so the value is 0.
  if (in.empty()) return false;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    // The size test above leaves a lone "0" decimal, while "010" is octal and gives 8.
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (unsigned char c : in) {
    int d;
    if (radix == 16) {
      d = hex_value(c);
    } else {
      d = (c >= '0' && c <= '9') ? c - '0' : -1;
      // Refuses 8 and 9 in octal, so "08" fails instead of being read as decimal.
      if (d >= radix) d = -1;
    }
    if (d < 0) return false;
    value = value * radix + d;
    // The cap also prevents overflow: 2^40 * 16 + 15 fits easily in 64 bits, and the largest limit
    // in parse_ipv4 is 2^32.
    if (value > (1ull << 40)) value = 1ull << 40;  // saturate: anything this big fails later
  }
  return true;
}

// Tells parse_host whether the domain must be an IPv4 address, judged by the last label. "1.2.3.x"
// stays a domain; "foo.0x1" answers true and then fails in parse_ipv4, because "foo" is not a
// number.
bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
    if (in.empty()) return false;  // the single part was empty
  }
  const auto dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (dot != std::string_view::npos && last.empty()) {
    // "a.." style: the last part after removing one trailing dot is empty; not a number.
    return false;
  }
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && c >= '0' && c <= '9';
    // Digits are enough even where the number parser would refuse them: "a.09" must go on to
    // parse_ipv4 and fail there, not pass as a domain.
    if (digits) return true;
  }
  std::uint64_t v;
  return parse_ipv4_number(last, v);
}

bool parse_ipv4(std::string_view in, std::uint32_t& address) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // trailing empty part
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = in.find('.', start);
    const auto part =
        in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the write, because numbers has four slots.
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last part covers the 5 - count bytes that the others leave. For "127.1" count is 2, the
  // limit is 2^24 and the sum is 1 + (127 << 24), which is 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    const unsigned n = (address >> (8 * i)) & 0xff;
    char buf[3];
    int len = 0;
    if (n >= 100) buf[len++] = static_cast<char>('0' + n / 100);
    // Tests n and not the digit, so the inner zero of 105 is written.
    if (n >= 10) buf[len++] = static_cast<char>('0' + (n / 10) % 10);
    buf[len++] = static_cast<char>('0' + n % 10);
    out.append(buf, len);
    if (i) out.push_back('.');
  }
}

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Gives -1 past the end, so the look-ahead below needs no length checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      // The gap uses up an index, so "::" stands for at least one zero piece and cannot follow
      // eight written ones.
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Stops after four digits; a fifth is then neither ':' nor '.' and fails below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // The digits just read as hex begin the dotted IPv4 tail, so go back and read them as
      // decimal.
      p -= length;
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) < '0' || at(p) > '9') return false;
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" fails.
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' may not end the address, so "1:" fails. The second ':' of "1::" is handled at
      // the top of the loop.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end. For "1::2", piece_index is 3 and compress is 2, so
    // one swap trades address[2] with address[7], leaving 1, six zeros and 2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs: 1:0:0:2:0:0:3:4 is written as
    // [1::2:0:0:3:4].
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before has already written one ':', so one more makes "::"; at index 0 both are
      // written here.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    static constexpr char kHexLower[] = "0123456789abcdef";
    char buf[4];
    int len = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (a[i] >> shift) & 15;
      if (d || started || shift == 0) {
        buf[len++] = kHexLower[d];
        started = true;
      }
    }
    out.append(buf, len);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// UTS #46 mapping changes after Unicode 15.0 (the version of the ICU on Debian 12), applied
// before ICU sees the domain so that results match the current IDNA mapping table.
struct Remap {
  char32_t lo, hi;
  char32_t to;  // 0: ignored (mapped to nothing); else the target of `lo`, offset for the range
};
// Keep the entries sorted by lo without overlaps: find_remap gives up at the first entry that
// starts above the code point.
constexpr Remap kRemaps[] = {
    {0x04c0, 0x04c0, 0x04cf},     // CYRILLIC LETTER PALOCHKA maps to its lower case
    {0x10a0, 0x10c5, 0x2d00},     // Georgian capitals map to lower case
    {0x10c7, 0x10c7, 0x2d27},     //
    {0x10cd, 0x10cd, 0x2d2d},     //
    {0x115f, 0x1160, 0},          // Hangul fillers and other default ignorables are ignored
    {0x17b4, 0x17b5, 0},          //
    {0x180e, 0x180e, 0},          //
    {0x1e9e, 0x1e9e, 0x00df},     // LATIN CAPITAL LETTER SHARP S maps to U+00DF
    {0x206a, 0x206f, 0},          // deprecated format controls (bidi controls stay disallowed)
    {0x2132, 0x2132, 0x214e},     // TURNED CAPITAL F
    {0x2183, 0x2183, 0x2184},     // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0x3164, 0x3164, 0},          //
    {0xffa0, 0xffa0, 0},          //
    {0x1d173, 0x1d17a, 0},        //
    {0x2f868, 0x2f868, 0x36fc},   // CJK compatibility ideographs now mapped by decomposition
    {0x2f874, 0x2f874, 0x5f53},   //
    {0x2f91f, 0x2f91f, 0x243ab},  //
    {0x2f95f, 0x2f95f, 0x7aee},   //
    {0x2f9bf, 0x2f9bf, 0x45d7},   //
};

const Remap* find_remap(char32_t c) {
  for (const auto& r : kRemaps) {
    if (c < r.lo) return nullptr;
    if (c <= r.hi) return &r;
  }
  return nullptr;
}

// Rewrites `in` into `out` when any code point needs a newer mapping; false when none does.
// Ill-formed sequences are copied as they are (ICU rejects them).
bool apply_remaps(std::string_view in, std::string& out) {
  bool changed = false;
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    const utf8::Decoded step = utf8::decode(in, i);
    const Remap* r =
        step.well_formed && step.code_point >= 0x80 ? find_remap(step.code_point) : nullptr;
    if (r != nullptr) {
      changed = true;
      // The offset carries a range over: U+10A1 is one past 0x10a0 and becomes 0x2d00 + 1.
      if (r->to != 0) utf8::append(out, r->to + (step.code_point - r->lo));
    } else {
      out.append(in.data() + i, step.length);
    }
    i += step.length;
  }
  return changed;
}

}  // namespace

// The initialiser is a constant expression, so the table is filled before dynamic initialisers of
// other files can use it.
const EncodeTable kEncodeTable = make_encode_table();

// Copies unescaped stretches whole. '%' is in no set below component, so existing escapes are not
// escaped again: with kPath, "a b%20" becomes "a%20b%20".
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  std::size_t run = 0;  // start of the current run of bytes copied as they are
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (must_encode(c, set)) {
      out.append(in.data() + run, i - run);
      append_percent_byte(out, c);
      run = i + 1;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

void percent_decode_append(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Needs two more bytes, so a final "%4" is copied as it is. Decoded output is not scanned
    // again: "%2541" gives "%41".
    if (c == '%' && i + 2 < in.size()) {
      const int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
}

bool domain_to_ascii(std::string_view domain, std::string& out) {
  const std::size_t start = out.size();
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    // An ASCII domain is only lower-cased: Punycode labels in it are taken as they stand.
    for (unsigned char c : domain) {
      if (is_forbidden_domain_byte(c)) {
        out.resize(start);
        return false;
      }
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c));
    }
    return true;
  }
  // domain may point into this string, so the ICU result needs a buffer of its own.
  thread_local std::string remapped;
  if (apply_remaps(domain, remapped)) domain = remapped;
  thread_local std::string mapped;
  if (!uts46_to_ascii(domain, mapped)) return false;
  // Checked after mapping, because mapping can create forbidden bytes: U+2100 maps to "a/c".
  for (const char ch : mapped) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_domain_byte(c)) {
      out.resize(start);
      return false;
    }
    out.push_back(static_cast<char>(c));
  }
  return true;
}

bool parse_host(std::string_view input, bool special, std::string& out, HostKind& kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    serialize_ipv6(address, out);
    kind = HostKind::Ipv6;
    return true;
  }
  if (!special) {
    for (unsigned char c : input) {
      if (is_forbidden_host_byte(c)) return false;
    }
    percent_encode_append(out, input, kC0Control);
    kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
    return true;
  }
  if (input.empty()) return false;
  // Percent-decode first; a host without '%' needs no copy.
  thread_local std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.clear();
    percent_decode_append(decoded, input);
    domain = decoded;
  }
  const std::size_t start = out.size();
  if (!domain_to_ascii(domain, out)) {
    out.resize(start);
    return false;
  }
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (ends_in_a_number(ascii)) {
    std::uint32_t address;
    if (!parse_ipv4(ascii, address)) {
      out.resize(start);
      return false;
    }
    out.resize(start);
    serialize_ipv4(address, out);
    kind = HostKind::Ipv4;
    return true;
  }
  kind = HostKind::Domain;
  return true;
}

}  // namespace quorvel::url::detail
