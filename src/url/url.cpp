// The URL parser: a single pass over the input that fills reusable component
// buffers, then one serialisation into the href buffer with component offsets.
#include "url/url.h"

#include <charconv>

#include "core/utf8.h"
#include "url/internal.h"

namespace quorvel::url {

using namespace detail;

namespace {

// Parses a URL string into one href string with 32-bit offsets, and answers questions about its
// parts from those offsets. parse hands the input to a per-thread Parser, whose state machine
// fills separate component buffers; build then joins them and records where the parts begin and
// end. The getters cut their results out of href, so code that edits href must also move the
// offsets behind the edit, as with_query_pairs_appended does. validate checks that offsets, flags
// and text agree. The form functions at the end decode and rebuild queries as name and value
// pairs.
enum SchemeType : std::uint8_t { kNotSpecial = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Expects a lower-case scheme, which the Scheme state produces; "HTTP" would come out as not
// special.
SchemeType scheme_type_of(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return kWs;
      break;
    case 3:
      if (s == "wss") return kWss;
      if (s == "ftp") return kFtp;
      break;
    case 4:
      if (s == "http") return kHttp;
      if (s == "file") return kFile;
      break;
    case 5:
      if (s == "https") return kHttps;
      break;
    default:
      break;
  }
  return kNotSpecial;
}

// Schemes without a default give nullopt, so a port written with a non-special scheme is kept
// whatever its number.
std::optional<std::uint16_t> default_port(std::uint8_t type) {
  switch (type) {
    case kHttp:
    case kWs:
      return 80;
    case kHttps:
    case kWss:
      return 443;
    case kFtp:
      return 21;
    default:
      return std::nullopt;
  }
}

// Setting bit 0x20 folds A-Z onto a-z. The neighbours stay out: '@' becomes 0x60 and '[' becomes
// 0x7b, just outside the range.
bool is_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
// Used on stored paths, where finish_segment has already turned a leading "C|" into "C:".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The letter must be the whole rest or be followed by a delimiter, so "C:/x" counts and "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Also takes the escaped dot, %2e or %2E. The segment has been through path encoding by now, which
// leaves '.' and '%' alone, so both spellings arrive unchanged.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
bool is_double_dot(std::string_view s) {
  // Reads one dot, plain or escaped, and moves i past it; i stays put when there is none.
  auto dot_at = [&](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      return true;
    }
    if (i + 2 < s.size() + 0 && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e') {
      i += 3;
      return true;
    }
    return false;
  };
  // The shortest form is ".." with 2 bytes and the longest "%2e%2E" with 6. Two dots must use up
  // the whole segment, so "..a" is an ordinary name.
  if (s.size() < 2 || s.size() > 6) return false;
  std::size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

}  // namespace

// Parser state: component buffers that are reused from one parse to the next.
class Parser {
 public:
  // base may be null, and then relative input fails. The returned Url owns its text and does not
  // point into the input or these buffers.
  std::expected<Url, ParseError> run(std::string_view input, const Url* base);

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Needed before each run because the buffers are reused and are mostly appended to. It does not
  // touch type_ or clean_: run sets the first itself and clears the second before filling it.
  void reset() {
    scheme_.clear();
    username_.clear();
    password_.clear();
    host_.clear();
    host_kind_ = HostKind::None;
    port_.reset();
    path_.clear();
    opaque_path_ = false;
    has_query_ = false;
    query_.clear();
    has_fragment_ = false;
    fragment_.clear();
    segment_.clear();
  }

  // Meaningful once the scheme has been read or taken from the base; until then type_ is
  // kNotSpecial.
  bool special() const { return type_ != kNotSpecial; }

  void copy_base_authority(const Url& base) {
    username_.assign(base.username());
    password_.assign(base.password());
    host_.assign(base.hostname());
    host_kind_ = base.host_kind_;
    port_ = base.port_;
  }
  void copy_base_path(const Url& base) {
    path_.assign(base.href_, base.path_begin_, base.path_end_ - base.path_begin_);
  }
  void copy_base_query(const Url& base) {
    has_query_ = base.has_query();
    query_.assign(base.query());
  }

  // Removes the last path segment, keeping a lone normalised drive letter of a file URL.
  void shorten_path() {
    if (type_ == kFile && path_.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(path_).substr(1))) {
      return;
    }
    const auto slash = path_.rfind('/');
    // "/a/b" becomes "/a", "/a" becomes empty, and an empty path stays empty.
    if (slash != std::string::npos) path_.resize(slash);
  }

  bool parse_authority(std::string_view in, std::size_t& p);
  void finish_segment(char c);
  Url build() const;

  // Holds the cleaned input when run had to change it. The input view then points here, so it must
  // stay untouched until that run ends.
  std::string clean_;
  std::string scheme_, username_, password_, host_, path_, query_, fragment_, segment_;
  HostKind host_kind_ = HostKind::None;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false, has_query_ = false, has_fragment_ = false;
  SchemeType type_ = kNotSpecial;
};

// Authority, host and port, from just after the slashes up to the path.
bool Parser::parse_authority(std::string_view in, std::size_t& p) {
  std::size_t end = p;
  while (end < in.size()) {
    const char c = in[end];
    // A backslash ends the authority in special URLs only; elsewhere it reaches the host check,
    // which refuses it.
    if (c == '/' || c == '?' || c == '#' || (c == '\\' && special())) break;
    ++end;
  }
  std::size_t host_start = p;
  const std::string_view authority = in.substr(p, end - p);
  // The last '@' ends the credentials, so earlier ones belong to them and are escaped: "a@b@h"
  // gives the user name "a%40b" and the host "h".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first ':' separates name and password; later ones belong to the password and are written
    // as %3A. Without a ':' the first substr call takes the whole of userinfo.
    const auto colon = userinfo.find(':');
    percent_encode_append(username_, userinfo.substr(0, colon), kUserinfo);
    if (colon != std::string_view::npos)
      percent_encode_append(password_, userinfo.substr(colon + 1), kUserinfo);
    host_start = p + at + 1;
    if (host_start == end) return false;  // credentials without a host
  }
  // Host, then an optional port after the first ':' outside brackets.
  std::size_t colon = std::string_view::npos;
  // Colons inside an IPv6 literal do not start a port: in "[::1]:80" the port begins after the
  // closing bracket.
  bool inside_brackets = false;
  for (std::size_t i = host_start; i < end; ++i) {
    const char c = in[i];
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
  }
  const std::size_t host_end = colon == std::string_view::npos ? end : colon;
  // A port needs a host in front of it, whatever the scheme.
  if (colon != std::string_view::npos && host_end == host_start) return false;
  if (colon == std::string_view::npos && special() && host_end == host_start) return false;
  if (!parse_host(in.substr(host_start, host_end - host_start), special(), host_, host_kind_))
    return false;
  if (colon != std::string_view::npos) {
    std::uint32_t port = 0;
    for (std::size_t i = colon + 1; i < end; ++i) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (!is_digit(c)) return false;
      port = port * 10 + (c - '0');
      // Tested after each digit, so port is at most 65535 before the next step and 65535 * 10 + 9
      // still fits in 32 bits, however long the input. Leading zeros do no harm: "00080" is 80.
      if (port > 65535) return false;
    }
    if (colon + 1 < end) {
      if (default_port(type_) == port) {
        port_.reset();
      } else {
        port_ = static_cast<std::uint16_t>(port);
      }
    }
  }
  p = end;
  return true;
}

// End of a path segment at `c` (0 for the end of input).
void Parser::finish_segment(char c) {
  const bool slash = c == '/' || (c == '\\' && special());
  if (is_double_dot(segment_)) {
    // Inside a path ".." just removes a segment. At the end a '/' is added too, because the result
    // names a directory: "/a/b/.." shortens to "/a" and becomes "/a/".
    shorten_path();
    if (!slash) path_.push_back('/');
  } else if (is_single_dot(segment_)) {
    // "." adds nothing inside a path, but a final one leaves its slash: "/a/." becomes "/a/".
    if (!slash) path_.push_back('/');
  } else {
    // The path must still be empty, so this applies to the first segment alone. '|' is not in the
    // path set and so arrives unescaped; storing ':' gives shorten_path the form it looks for.
    if (type_ == kFile && path_.empty() && is_windows_drive_letter(segment_)) segment_[1] = ':';
    path_.push_back('/');
    path_.append(segment_);
  }
  segment_.clear();
}

std::expected<Url, ParseError> Parser::run(std::string_view input, const Url* base) {
  reset();
  // Must be set here, since reset leaves it and a relative input would otherwise start with the
  // type of the previous run.
  type_ = kNotSpecial;
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go;
  // ill-formed UTF-8 becomes U+FFFD as a browser's string conversion would make it.
  {
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    input = input.substr(b, e - b);
    // Without tabs, newlines or ill-formed text the input is parsed in place with no copy. The
    // validity check is skipped for pure ASCII.
    bool strip = false, non_ascii = false;
    for (unsigned char c : input) {
      strip |= (c == '\t' || c == '\n' || c == '\r');
      non_ascii |= c >= 0x80;
    }
    if (strip || (non_ascii && !utf8::is_valid(input))) {
      std::string stripped;
      stripped.reserve(input.size());
      for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
      }
      clean_.clear();
      utf8::append_repaired(clean_, stripped);
      input = clean_;
    }
  }

  const std::size_t n = input.size();
  State state = State::SchemeStart;
  std::size_t p = 0;
  while (true) {
    // c is read afresh on each pass, so a state that moves p must continue before looking at c
    // again. The end is -1, which keeps it apart from a NUL byte in the input.
    const int c = p < n ? static_cast<unsigned char>(input[p]) : -1;
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_alpha(static_cast<unsigned char>(c))) {
          state = State::Scheme;
          continue;  // the scheme state reads the whole scheme
        }
        state = State::NoScheme;
        continue;

      case State::Scheme: {
        std::size_t i = p;
        // Nothing is stored until the ':' is found, so "foo/bar" falls back to NoScheme with
        // scheme_ still empty.
        while (i < n) {
          const auto ch = static_cast<unsigned char>(input[i]);
          if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
            ++i;
          } else {
            break;
          }
        }
        if (i < n && input[i] == ':') {
          scheme_.clear();
          for (std::size_t k = p; k < i; ++k) {
            const auto ch = static_cast<unsigned char>(input[k]);
            scheme_.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch | 0x20 : ch));
          }
          type_ = scheme_type_of(scheme_);
          p = i + 1;
          if (type_ == kFile) {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme() == scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (p < n && input[p] == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // No slash follows the scheme, so the rest up to '?' or '#' is kept as one string and
            // is not split into segments, as in a mailto URL.
            opaque_path_ = true;
            state = State::OpaquePath;
          }
          continue;
        }
        state = State::NoScheme;
        p = 0;
        continue;
      }

      case State::NoScheme:
        // Relative input needs a base. A base with an opaque path has no segments to resolve
        // against, so it accepts a fragment and nothing else, not even empty input.
        if (base == nullptr || (base->has_opaque_path() && c != '#'))
          return std::unexpected(ParseError::Failure);
        if (base->has_opaque_path()) {
          scheme_.assign(base->scheme());
          type_ = static_cast<SchemeType>(base->scheme_type_);
          copy_base_path(*base);
          opaque_path_ = true;
          copy_base_query(*base);
          has_fragment_ = true;
          state = State::Fragment;
          ++p;
          continue;
        }
        // A file base goes to its own state because of the drive-letter rules.
        state = base->scheme() == "file" ? State::File : State::Relative;
        continue;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && p + 1 < n && input[p + 1] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          p += 2;
        } else {
          state = State::Relative;
        }
        continue;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          ++p;
        } else {
          // The single slash is already consumed, so the path starts at p and the host kind stays
          // None.
          state = State::Path;
        }
        continue;

      case State::Relative:
        // base is not null here: NoScheme and the Scheme branch that lead to this state have both
        // tested it.
        scheme_.assign(base->scheme());
        type_ = static_cast<SchemeType>(base->scheme_type_);
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
          ++p;
          continue;
        }
        copy_base_authority(*base);
        copy_base_path(*base);
        copy_base_query(*base);
        if (c == '?') {
          has_query_ = true;
          query_.clear();
          state = State::Query;
          ++p;
        } else if (c == '#') {
          has_fragment_ = true;
          state = State::Fragment;
          ++p;
        } else if (c != -1) {
          has_query_ = false;
          query_.clear();
          shorten_path();
          state = State::Path;
        } else {
          return build();
        }
        continue;

      case State::RelativeSlash:
        // "//h2/x" brings its own host, while "/x" keeps the credentials, host and port of the
        // base and starts from an empty path.
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else if (c == '/') {
          state = State::Authority;
          ++p;
        } else {
          copy_base_authority(*base);
          state = State::Path;
        }
        continue;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && p + 1 < n && input[p + 1] == '/') p += 2;
        state = State::SpecialAuthorityIgnoreSlashes;
        continue;

      case State::SpecialAuthorityIgnoreSlashes:
        while (p < n && (input[p] == '/' || input[p] == '\\')) ++p;
        state = State::Authority;
        continue;

      case State::Authority:
        if (!parse_authority(input, p)) return std::unexpected(ParseError::Failure);
        state = State::PathStart;
        continue;

      case State::File:
        scheme_.assign("file");
        type_ = kFile;
        host_.clear();
        host_kind_ = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
          ++p;
          continue;
        }
        if (base != nullptr && base->scheme_type_ == kFile) {
          host_.assign(base->hostname());
          host_kind_ = base->host_kind_;
          copy_base_path(*base);
          copy_base_query(*base);
          if (c == '?') {
            has_query_ = true;
            query_.clear();
            state = State::Query;
            ++p;
            continue;
          }
          if (c == '#') {
            has_fragment_ = true;
            state = State::Fragment;
            ++p;
            continue;
          }
          if (c != -1) {
            has_query_ = false;
            query_.clear();
            if (!starts_with_windows_drive_letter(input.substr(p))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::Path;
            continue;
          }
          return build();
        }
        state = State::Path;
        continue;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          ++p;
          continue;
        }
        if (base != nullptr && base->scheme_type_ == kFile) {
          host_.assign(base->hostname());
          host_kind_ = base->host_kind_;
          if (!starts_with_windows_drive_letter(input.substr(p))) {
            const std::string_view base_path(base->href_.data() + base->path_begin_,
                                             base->path_end_ - base->path_begin_);
            if (base_path.size() >= 3 &&
                is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              path_.assign(base_path.substr(0, 3));
            }
          }
        }
        state = State::Path;
        continue;

      case State::FileHost: {
        std::size_t end = p;
        while (end < n && input[end] != '/' && input[end] != '\\' && input[end] != '?' &&
               input[end] != '#')
          ++end;
        const std::string_view buffer = input.substr(p, end - p);
        if (is_windows_drive_letter(buffer)) {
          state = State::Path;  // the drive letter is the first path segment
          continue;
        }
        if (buffer.empty()) {
          host_.clear();
          host_kind_ = HostKind::Empty;
        } else {
          host_.clear();
          if (!parse_host(buffer, true, host_, host_kind_))
            return std::unexpected(ParseError::Failure);
          // Compared after parse_host, which has already decoded and lower-cased the name, so
          // "LOCALHOST" matches as well.
          if (host_ == "localhost") {
            host_.clear();
            host_kind_ = HostKind::Empty;
          }
        }
        p = end;
        state = State::PathStart;
        continue;
      }

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c == '/' || c == '\\') ++p;
        } else if (c == '?') {
          has_query_ = true;
          state = State::Query;
          ++p;
        } else if (c == '#') {
          has_fragment_ = true;
          state = State::Fragment;
          ++p;
        } else if (c != -1) {
          state = State::Path;
          if (c == '/') ++p;
        } else {
          return build();
        }
        continue;

      case State::Path: {
        // One segment per iteration, up to its delimiter.
        const bool sp = special();
        std::size_t end = p;
        while (end < n) {
          const char ch = input[end];
          if (ch == '/' || ch == '?' || ch == '#' || (sp && ch == '\\')) break;
          ++end;
        }
        // Encoded before finish_segment looks at it. segment_ is empty on entry, because
        // finish_segment clears it after each segment.
        percent_encode_append(segment_, input.substr(p, end - p), kPath);
        // The loop stops at a delimiter or the end, so 0 can only mean the end; a NUL byte in the
        // input is read as part of the segment.
        const char delim = end < n ? input[end] : 0;
        finish_segment(delim);
        p = end + 1;
        if (delim == 0) return build();
        if (delim == '?') {
          has_query_ = true;
          state = State::Query;
        } else if (delim == '#') {
          has_fragment_ = true;
          state = State::Fragment;
        }
        continue;
      }

      case State::OpaquePath: {
        std::size_t end = p;
        while (end < n && input[end] != '?' && input[end] != '#') ++end;
        const std::string_view rest = input.substr(p, end - p);
        // Only the last space is escaped, because kC0Control leaves spaces alone: "x:a  ?q" gives
        // the path "a %20". When the input ends here there is no such space, since run has trimmed
        // it.
        if (end < n && !rest.empty() && rest.back() == ' ') {
          // A space right before the query or fragment is encoded so that it survives.
          percent_encode_append(path_, rest.substr(0, rest.size() - 1), kC0Control);
          path_.append("%20");
        } else {
          percent_encode_append(path_, rest, kC0Control);
        }
        if (end == n) return build();
        p = end + 1;
        if (input[end] == '?') {
          has_query_ = true;
          state = State::Query;
        } else {
          has_fragment_ = true;
          state = State::Fragment;
        }
        continue;
      }

      case State::Query: {
        // Only '#' ends the query; a further '?' is part of it.
        std::size_t end = input.find('#', p);
        if (end == std::string_view::npos) end = n;
        has_query_ = true;
        query_.clear();
        // The special set differs from the plain one in also escaping the apostrophe.
        percent_encode_append(query_, input.substr(p, end - p), special() ? kSpecialQuery : kQuery);
        if (end == n) return build();
        p = end + 1;
        has_fragment_ = true;
        state = State::Fragment;
        continue;
      }

      case State::Fragment:
        has_fragment_ = true;
        fragment_.clear();
        // Takes everything that is left, including further '#' characters, which the fragment set
        // does not escape.
        if (p < n) percent_encode_append(fragment_, input.substr(p), kFragment);
        return build();
    }
  }
}

Url Parser::build() const {
  Url u;
  std::string& h = u.href_;
  // The 16 covers the separators: with a host they come to at most 13, for ':', "//", the password
  // ':', '@', a port such as ":65535", '?' and '#'.
  h.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
            query_.size() + fragment_.size() + 16);
  h.append(scheme_);
  h.push_back(':');
  u.scheme_end_ = static_cast<std::uint32_t>(scheme_.size());
  u.scheme_type_ = type_;
  u.host_kind_ = host_kind_;
  u.opaque_path_ = opaque_path_;
  if (host_kind_ != HostKind::None) {
    h.append("//");
    u.username_begin_ = static_cast<std::uint32_t>(h.size());
    h.append(username_);
    u.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!password_.empty()) {
      h.push_back(':');
      u.password_begin_ = static_cast<std::uint32_t>(h.size());
      h.append(password_);
    } else {
      // Without a password both its offsets equal username_end_, which validate requires.
      u.password_begin_ = static_cast<std::uint32_t>(h.size());
    }
    u.password_end_ = static_cast<std::uint32_t>(h.size());
    if (!username_.empty() || !password_.empty()) h.push_back('@');
    u.host_begin_ = static_cast<std::uint32_t>(h.size());
    h.append(host_);
    u.host_end_ = static_cast<std::uint32_t>(h.size());
    if (port_) {
      h.push_back(':');
      char buf[8];
      const auto r = std::to_chars(buf, buf + sizeof(buf), *port_);
      h.append(buf, r.ptr);
    }
    u.port_ = port_;
  } else {
    const auto at = static_cast<std::uint32_t>(h.size());
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.host_begin_ =
        u.host_end_ = at;
    // Keeps a path beginning with an empty segment from reading as an authority.
    if (!opaque_path_ && path_.size() >= 2 && path_[0] == '/' && path_[1] == '/') h.append("/.");
  }
  u.path_begin_ = static_cast<std::uint32_t>(h.size());
  h.append(path_);
  u.path_end_ = static_cast<std::uint32_t>(h.size());
  if (has_query_) {
    u.query_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('?');
    h.append(query_);
  }
  if (has_fragment_) {
    u.fragment_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('#');
    h.append(fragment_);
  }
  return u;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // Offsets are 32-bit: repair (x3) and percent-encoding (x3) must stay in range.
  if (input.size() > 0xffffffffu / 9) return std::unexpected(ParseError::Failure);
  // One parser per thread lets later calls reuse its buffers without locking.
  thread_local Parser parser;
  return parser.run(input, base);
}

// ---- getters ----

namespace {
// `mark` + `text`, or "" when `text` is empty (built by hand: GCC 12 warns falsely on operator+).
std::string prefixed(char mark, std::string_view text) {
  std::string s;
  if (text.empty()) return s;
  s.reserve(text.size() + 1);
  s.push_back(mark);
  s.append(text);
  return s;
}
}  // namespace

std::string Url::protocol() const {
  std::string s(scheme());
  s.push_back(':');
  return s;
}
// The view points into href_, as do those of the getters below, so it must not outlive this Url or
// a change to it.
std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}
std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}
std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}
std::string Url::host() const {
  std::string s(hostname());
  if (port_) {
    s.push_back(':');
    s.append(std::to_string(*port_));
  }
  return s;
}
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
std::string Url::pathname() const {
  return std::string(href_, path_begin_, path_end_ - path_begin_);
}
std::string_view Url::query() const {
  if (!query_start_) return {};
  // The query runs up to the '#' if there is a fragment, else to the end of href.
  const std::size_t end = fragment_start_ ? *fragment_start_ : href_.size();
  return std::string_view(href_).substr(*query_start_ + 1, end - *query_start_ - 1);
}
std::string_view Url::fragment() const {
  if (!fragment_start_) return {};
  return std::string_view(href_).substr(*fragment_start_ + 1);
}
std::string Url::search() const { return prefixed('?', query()); }
std::string Url::hash() const { return prefixed('#', fragment()); }
bool Url::is_special() const { return scheme_type_ != kNotSpecial; }
std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_type_);
}

Origin Url::origin() const {
  Origin o;
  switch (scheme_type_) {
    case kHttp:
    case kHttps:
    case kWs:
    case kWss:
    case kFtp:
      o.opaque = false;
      o.scheme.assign(scheme());
      o.host.assign(hostname());
      o.port = port_;
      return o;
    case kFile:
      return o;
    default:
      break;
  }
  // The inner URL is followed for http and https alone, so the recursion ends after one step and a
  // blob inside a blob is not followed.
  if (scheme() == "blob") {
    // A blob: URL carries the origin of the http(s) URL inside it.
    const auto inner = parse(std::string_view(href_).substr(path_begin_, path_end_ - path_begin_));
    if (inner && (inner->scheme_type_ == kHttp || inner->scheme_type_ == kHttps))
      return inner->origin();
  }
  return o;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string s;
  // The 9 is "://" plus the longest port text, such as ":65535".
  s.reserve(scheme.size() + host.size() + 9);
  s.append(scheme).append("://").append(host);
  if (port) s.append(":").append(std::to_string(*port));
  return s;
}

bool operator==(const Origin& a, const Origin& b) {
  // An opaque origin is equal to nothing, not even to itself, so do not rely on this comparison to
  // find one in a container.
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Url Url::with_query_pairs_appended(
    const std::vector<std::pair<std::string, std::string>>& pairs) const {
  // The existing query is decoded and written again along with the new pairs, so its spelling can
  // change: "?x" plus the pair b, "1 2" becomes "?x=&b=1+2".
  QueryPairs all = query_pairs(*this);
  all.insert(all.end(), pairs.begin(), pairs.end());
  const std::string serialized = serialize_form_urlencoded(all);
  Url u = *this;
  // The new query starts where the old one did, or else where the fragment or the end of href is.
  // Offsets up to path_end_ lie before this point and stay valid.
  const std::size_t query_begin =
      query_start_ ? *query_start_ : (fragment_start_ ? *fragment_start_ : href_.size());
  const std::string fragment_part =
      fragment_start_ ? href_.substr(*fragment_start_) : std::string();
  u.href_.resize(query_begin);
  if (serialized.empty()) {
    u.query_start_.reset();  // an empty serialisation makes the query null
  } else {
    u.query_start_ = static_cast<std::uint32_t>(query_begin);
    u.href_.push_back('?');
    u.href_.append(serialized);
  }
  if (fragment_start_) {
    // The fragment text is unchanged, but its offset moves with the length of the new query.
    u.fragment_start_ = static_cast<std::uint32_t>(u.href_.size());
    u.href_.append(fragment_part);
  }
  return u;
}

// ---- record invariants ----

std::string Url::validate() const {
  // Returns a text for the first broken rule, or an empty string when they all hold. The order of
  // the checks matters, because later ones cut substrings with offsets that earlier ones have
  // proved to be in range.
  const std::string_view h = href_;
  const std::size_t size = h.size();
  auto at = [&](std::size_t i, char c) { return i < size && h[i] == c; };
  if (scheme_end_ == 0 || !at(scheme_end_, ':')) return "no scheme before the first ':'";
  for (std::size_t i = 0; i < scheme_end_; ++i) {
    const char c = h[i];
    const bool letter = c >= 'a' && c <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Digits, '+', '-' and '.' are allowed after the first character, which must be a letter.
    if (!letter && !(i > 0 && other)) return "scheme is not lower-case ASCII";
  }
  const std::uint32_t bounds[] = {username_begin_, username_end_, password_begin_, password_end_,
                                  host_begin_,     host_end_,     path_begin_,     path_end_};
  // Rising order keeps the unsigned differences used as lengths below from wrapping; with
  // path_end_ inside href, the other bounds are inside as well.
  for (std::size_t i = 1; i < std::size(bounds); ++i) {
    if (bounds[i - 1] > bounds[i]) return "component boundaries out of order";
  }
  if (path_end_ > size) return "path ends past href";
  if (has_host()) {
    if (h.substr(scheme_end_ + 1, 2) != "//" || username_begin_ != scheme_end_ + 3)
      return "an authority that does not follow \"//\"";
    const bool has_password = password_end_ > password_begin_;
    // A password must sit one byte after the user name, behind a ':'. Without one, both offsets
    // must coincide, as build leaves them.
    if (has_password ? (!at(username_end_, ':') || password_begin_ != username_end_ + 1)
                     : (password_begin_ != username_end_))
      return "password boundaries";
    const bool credentials = username_end_ > username_begin_ || has_password;
    if (credentials ? (!at(password_end_, '@') || host_begin_ != password_end_ + 1)
                    : (host_begin_ != password_end_))
      return "credentials without '@' before the host";
    const std::string_view host = h.substr(host_begin_, host_end_ - host_begin_);
    if ((host_kind_ == HostKind::Empty) != host.empty()) return "host kind and host disagree";
    if (host_kind_ == HostKind::Ipv6 && (!host.starts_with('[') || !host.ends_with(']')))
      return "IPv6 host without brackets";
    std::string port_text;
    if (port_) port_text = ":" + std::to_string(*port_);
    // Compares everything between host and path, so a missing port, a wrong number or stray text
    // all show up here.
    if (h.substr(host_end_, path_begin_ - host_end_) != port_text) return "port text";
  } else {
    if (username_begin_ != scheme_end_ + 1 || host_end_ != username_begin_ || port_)
      return "components of an authority in a URL without host";
    const std::string_view between = h.substr(host_end_, path_begin_ - host_end_);
    if (!between.empty() && between != "/.") return "text between scheme and path";
  }
  const std::string_view path = h.substr(path_begin_, path_end_ - path_begin_);
  // An opaque path cannot begin with '/', because the parser would have read it as a path with
  // segments. Special URLs must begin with '/', while other URLs may have an empty path.
  if (opaque_path_ ? path.starts_with('/') : (is_special() && !path.starts_with('/')))
    return "path shape and opaque-path flag disagree";
  const std::size_t after_path =
      query_start_ ? *query_start_ : (fragment_start_ ? *fragment_start_ : size);
  // Together with the check of '?', this leaves no room for stray bytes between the path and what
  // follows.
  if (path_end_ != after_path) return "path does not end at the query, fragment or end";
  if (query_start_) {
    if (!at(*query_start_, '?')) return "query does not start with '?'";
    if (fragment_start_ && *fragment_start_ < *query_start_) return "fragment before query";
  }
  if (fragment_start_ && !at(*fragment_start_, '#')) return "fragment does not start with '#'";
  return {};
}

// ---- application/x-www-form-urlencoded ----

namespace {
void decode_form_component(std::string_view in, std::string& scratch, std::string& out) {
  scratch.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // Only a literal '+' means a space; an escaped "%2B" is decoded below and stays a plus sign.
    if (c == '+') {
      scratch.push_back(' ');
    } else if (c == '%' && i + 2 < in.size() &&
               hex_value(static_cast<unsigned char>(in[i + 1])) >= 0 &&
               hex_value(static_cast<unsigned char>(in[i + 2])) >= 0) {
      scratch.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                          hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      scratch.push_back(static_cast<char>(c));
    }
  }
  // Replaces the contents of out, whereas encode_form_component appends. The repair must follow
  // the decoding, because escapes can spell ill-formed UTF-8: "%FF" becomes U+FFFD. scratch and
  // out must be different strings.
  out.clear();
  utf8::append_repaired(out, scratch);
}

void encode_form_component(std::string_view in, std::string& scratch, std::string& out) {
  std::string_view text = in;
  if (!utf8::is_valid(in)) {
    scratch.clear();
    utf8::append_repaired(scratch, in);
    text = scratch;
  }
  for (unsigned char c : text) {
    // Must come before the table test: the form set contains the space, which would otherwise be
    // written as %20.
    if (c == ' ') {
      out.push_back('+');
    } else if (must_encode(c, kFormUrlencoded)) {
      append_percent_byte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}
}  // namespace

QueryPairs parse_form_urlencoded(std::string_view input) {
  QueryPairs pairs;
  std::string scratch;
  std::size_t start = 0;
  // At the last piece amp is input.size(), so start becomes one more than the size and ends the
  // loop. Empty pieces are skipped: "a&&b" gives two pairs and "" gives none.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view seq = input.substr(start, amp - start);
    if (!seq.empty()) {
      // Splits at the first '=', so "a=b=c" has the value "b=c". Without an '=' the whole piece is
      // the name and the value stays empty.
      const auto eq = seq.find('=');
      std::string name, value;
      decode_form_component(seq.substr(0, eq), scratch, name);
      if (eq != std::string_view::npos) decode_form_component(seq.substr(eq + 1), scratch, value);
      pairs.emplace_back(std::move(name), std::move(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::string serialize_form_urlencoded(const QueryPairs& pairs) {
  std::string out;
  std::string scratch;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back('&');
    encode_form_component(pairs[i].first, scratch, out);
    // Written for an empty value too, so a pair that was read from "a" comes back as "a=".
    out.push_back('=');
    encode_form_component(pairs[i].second, scratch, out);
  }
  return out;
}

QueryPairs query_pairs(const Url& url) {
  if (!url.has_query()) return {};
  return parse_form_urlencoded(url.query());
}

}  // namespace quorvel::url
