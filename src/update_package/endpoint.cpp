/*
 * Substitutes four named values into an endpoint address in a single left-to-right pass. At each
 * position fill_endpoint tries the placeholders in plain and percent-encoded form; a match appends
 * the encoded value and jumps past the placeholder, otherwise one character is copied. Inserted
 * text is not scanned again, so a value cannot trigger another substitution.
 */
#include "update_package/endpoint.h"

#include <array>
#include <cctype>
#include <utility>

namespace quorvel::update {

namespace {

// Unreserved characters pass; everything else is percent-encoded, so a value can never add
// a path segment, a query or a fragment to the address.
std::string encode_segment(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum must not get a negative value and c >> 4 indexes hex.
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // High half first: '+' (0x2B) becomes "%2B".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Also gives false when the rest of the endpoint is too short to hold the placeholder.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values) {
  const std::array<std::pair<std::string_view, const std::string*>, 4> names = {{
      {"target", &values.target},
      {"arch", &values.arch},
      {"bundle_type", &values.bundle_type},
      {"current_version", &values.current_version},
  }};
  std::string out;
  std::size_t i = 0;
  while (i < endpoint.size()) {
    bool replaced = false;
    for (const auto& [name, value] : names) {
      const std::string plain = "{{" + std::string(name) + "}}";
      const std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
      const std::string_view rest = endpoint.substr(i);
      std::size_t length = 0;
      if (rest.starts_with(plain)) {
        length = plain.size();
      } else if (equals_ignoring_case(rest.substr(0, encoded.size()), encoded)) {
        length = encoded.size();
      }
      if (length != 0) {
        out += encode_segment(*value);
        i += length;
        replaced = true;
        break;
      }
    }
    // Unknown names such as "{{other}}" pass through unchanged.
    if (!replaced) out += endpoint[i++];
  }
  return out;
}

}  // namespace quorvel::update
