/*
 * Parses version text into its parts and orders two versions by precedence. parse_version cuts
 * from the right, build first, then pre-release, then the three core numbers, and gives up at the
 * first malformed part. compare_versions relies on that strictness, above all on numeric
 * identifiers without leading zeros. is_newer_version joins the two for callers that hold plain
 * text.
 */
#include "update_package/version.h"

#include <algorithm>
#include <charconv>

namespace quorvel::update {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_identifier_char);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" passes but "01" does not. A value beyond 64 bits, such as 18446744073709551616, makes
  // from_chars report an error and is refused too.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// callers depend on this to refuse "1.0.0-" and "1.0.0+".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The build part must come off before the search for a dash, since it may contain dashes itself:
  // in "1.0.0+a-b" there is no pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (const auto part : split(build, '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release; later ones belong to its identifiers, as in
  // "1.0.0-x-y".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
      // Numeric identifiers must not have leading zeros.
      if (is_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release has lower precedence than the release itself.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true orders above false, so a release (empty list) ranks above a pre-release; two releases
    // compare equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = is_digits(x);
    const bool y_numeric = is_digits(y);
    // Working on the text avoids any overflow, as pre-release numbers have no length limit: "9" is
    // below "10" by length, and "10" below "11" by characters.
    if (x_numeric && y_numeric) {
      // Compared numerically; without leading zeros a longer number is larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (x_numeric != y_numeric) {
      // Numeric identifiers have lower precedence than alphanumeric ones.
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;  // ASCII order
    }
  }
  // With the shared identifiers equal, the longer list wins: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer_version(std::string_view offered, std::string_view current) {
  const auto a = parse_version(offered);
  const auto b = parse_version(current);
  // Text that does not parse on either side counts as not newer, so no update is offered on a
  // guess.
  if (!a || !b) return false;
  return compare_versions(*a, *b) == std::strong_ordering::greater;
}

}  // namespace quorvel::update
