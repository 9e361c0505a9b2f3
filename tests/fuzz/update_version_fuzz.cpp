// libFuzzer target for semantic versions: parsing never crashes, and the order is a total
// order (reflexive, antisymmetric, transitive) on whatever parses.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update_package/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Three versions separated by newlines.
  std::string_view parts[3];
  for (auto& part : parts) {
    const std::size_t end = text.find('\n');
    part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const auto a = parse_version(parts[0]);
  const auto b = parse_version(parts[1]);
  const auto c = parse_version(parts[2]);
  if (a && compare_versions(*a, *a) != std::strong_ordering::equal) std::abort();
  if (a && b) {
    const auto ab = compare_versions(*a, *b);
    const auto ba = compare_versions(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    if (is_newer_version(parts[0], parts[1]) != (ab > 0)) std::abort();
    if (c) {
      const auto bc = compare_versions(*b, *c);
      const auto ac = compare_versions(*a, *c);
      if (ab <= 0 && bc <= 0 && ac > 0) std::abort();
    }
  }
  return 0;
}
