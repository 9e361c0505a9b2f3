// Parses arbitrary bytes as a URL, alone and against a base, and checks that the result is
// self-consistent: re-parsing the href gives the same href, and every getter stays in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void exercise(const quorvel::url::Url& url) {
  const auto href = url.href();
  check(url.validate().empty());
  check(!url.protocol().empty());
  check(url.username().size() <= href.size());
  check(url.password().size() <= href.size());
  check(url.hostname().size() <= href.size());
  (void)url.host();
  (void)url.port();
  (void)url.pathname();
  (void)url.search();
  (void)url.hash();
  (void)url.origin().serialize();
  (void)quorvel::url::query_pairs(url);
  // Serialising is idempotent: the href parses to itself.
  const auto again = quorvel::url::parse(href);
  check(again.has_value());
  check(again->href() == href);
  const auto appended = url.with_query_pairs_appended({{"k", "v \xff"}});
  check(appended.validate().empty());
  check(appended.href().size() >= href.size() - url.query().size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = quorvel::url::parse(input)) exercise(*url);

  static const auto base = quorvel::url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f");
  static const auto file_base = quorvel::url::parse("file:///C:/dir/file");
  static const auto opaque_base = quorvel::url::parse("sc:opaque?x#y");
  for (const auto* b : {&*base, &*file_base, &*opaque_base}) {
    if (auto url = quorvel::url::parse(input, b)) exercise(*url);
  }

  const auto pairs = quorvel::url::parse_form_urlencoded(input);
  const auto serialized = quorvel::url::serialize_form_urlencoded(pairs);
  check(quorvel::url::parse_form_urlencoded(serialized) == pairs);
  return 0;
}
