// Semantic versions (SemVer 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                     // ignored for precedence
};

// Strict SemVer 2.0.0: no leading "v", no leading zeros in numeric parts, no empty
// identifiers. Nothing when the text is not a version.
std::optional<Version> parse_version(std::string_view text);

// Precedence as SemVer 2.0.0 section 11; build metadata does not count.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// True only when `offered` parses and has a higher precedence than `current`.
bool is_newer_version(std::string_view offered, std::string_view current);

}  // namespace quorvel::update
