// WHATWG URL Standard parsing and serialisation, origins, and
// application/x-www-form-urlencoded. Pure C++; no platform headers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::url {

enum class ParseError { Failure };

enum class HostKind { None, Empty, Domain, Ipv4, Ipv6, Opaque };

// An origin as the URL Standard defines it: a tuple (scheme, host, port) or opaque.
// Opaque origins never compare equal, not even to themselves.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;                   // serialised host
  std::optional<std::uint16_t> port;  // null when the scheme's default port applies

  // "null" for an opaque origin, else scheme "://" host [":" port].
  std::string serialize() const;
  friend bool operator==(const Origin& a, const Origin& b);
};

class Url {
 public:
  // Getters return what the URL object of a browser returns.
  std::string_view href() const { return href_; }
  std::string protocol() const;     // "https:"
  std::string_view scheme() const;  // "https"
  std::string_view username() const;
  std::string_view password() const;
  std::string host() const;           // hostname plus ":" port when a port is present
  std::string_view hostname() const;  // serialised host, "" when none
  std::string port() const;           // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query (empty query gives "")
  std::string hash() const;    // "" or "#" + fragment (empty fragment gives "")
  Origin origin() const;

  // Structured access for application decisions.
  bool is_special() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  bool has_password() const { return !password().empty(); }
  std::optional<std::uint16_t> explicit_port() const { return port_; }
  // The port, or the scheme's default port when the URL has none.
  std::optional<std::uint16_t> port_or_default() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool has_query() const { return query_start_.has_value(); }  // query is non-null
  std::string_view query() const;                              // without "?"; "" when null
  bool has_fragment() const { return fragment_start_.has_value(); }
  std::string_view fragment() const;  // without "#"; "" when null

  // A copy whose query is the form-urlencoded serialisation of the existing
  // query pairs followed by `pairs` (URLSearchParams.append semantics).
  Url with_query_pairs_appended(
      const std::vector<std::pair<std::string, std::string>>& pairs) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  // Checks that every component boundary of the record agrees with href (the parser's
  // invariants); empty when it does, else the first that does not. For tests and fuzzers.
  std::string validate() const;

 private:
  friend class Parser;
  std::string href_;
  // Component boundaries inside href_.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::uint32_t> query_start_;     // index of '?'
  std::optional<std::uint32_t> fragment_start_;  // index of '#'
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::None;
  bool opaque_path_ = false;
  std::uint8_t scheme_type_ = 0;
};

// Parses `input` against an optional base, as `new URL(input, base)` does.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parsing: pairs in order, "+" as space,
// percent-decoding, invalid UTF-8 replaced by U+FFFD.
QueryPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const QueryPairs& pairs);

// The query pairs of a URL (none when it has no query).
QueryPairs query_pairs(const Url& url);

}  // namespace quorvel::url
