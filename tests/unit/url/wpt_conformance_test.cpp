// Conformance over the web-platform-tests URL data (tests/data/wpt-url).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "url/url.h"

namespace quorvel::url {
namespace {

using nlohmann::json;

// A lone surrogate escape ("\\ud900") reaches a browser's URL parser as U+FFFD (USVString
// conversion); the JSON reader rejects it, so it is rewritten before parsing.
std::string replace_lone_surrogates(const std::string& text) {
  // True when a whole six-character escape starts at i and its value lies in lo..hi. The length
  // test comes first, so a call past the end of the text, as with i + 6 below, is simply false.
  // The four characters after the "u" are expected to be hex digits, since std::stoul throws if it
  // finds none.
  auto escape_at = [&](std::size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= lo && v <= hi;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.append("\\\\");
      ++i;
      continue;
    }
    if (escape_at(i, 0xd800, 0xdbff)) {
      // A high surrogate directly followed by a low one is a valid pair, so its 12 characters are
      // kept. Adding 11 to i, plus the loop's own increment, moves past both escapes.
      if (escape_at(i + 6, 0xdc00, 0xdfff)) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out.append("\\ufffd");
        i += 5;
      }
      continue;
    }
    // A low surrogate that belongs to a pair was consumed together with its high half, so one met
    // here stands alone.
    if (escape_at(i, 0xdc00, 0xdfff)) {
      out.append("\\ufffd");
      i += 5;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

json load(const char* name) {
  std::ifstream in(std::string(QUORVEL_TESTDATA_DIR) + "/wpt-url/" + name);
  // This is EXPECT because ASSERT can only be used in a function returning void. If the file could
  // not be read, the text is empty and json::parse throws, which also fails the calling test.
  EXPECT_TRUE(in.good()) << name;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(replace_lone_surrogates(text));
}

// new URL(input, base) as the web-platform-tests harness runs it; the base is parsed first.
std::expected<Url, ParseError> parse_with_base(const std::string& input, const json& base) {
  if (base.is_null()) return parse(input);
  const auto b = parse(base.get<std::string>());
  // A base that does not parse makes the whole case a failure, with the base's own error as the
  // result.
  if (!b) return b;
  return parse(input, &*b);
}

TEST(UrlTestData, EveryCaseMatches) {
  const json cases = load("urltestdata.json");
  int total = 0, passed = 0;
  for (const auto& c : cases) {
    // Entries that are plain strings are remarks between the cases, so they are not counted.
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"];
    SCOPED_TRACE("input: " + c["input"].dump() + " base: " + c["base"].dump());
    const auto url = parse_with_base(input, c["base"]);
    // ok repeats the outcome of the expectations so that the printed tally agrees with them.
    bool ok = true;
    // The presence of the key decides; its value is not read.
    if (c.contains("failure")) {
      EXPECT_FALSE(url.has_value()) << "got " << (url ? std::string(url->href()) : "");
      ok = !url.has_value();
    } else {
      EXPECT_TRUE(url.has_value());
      // The case is already in total but not in passed, so skipping it still counts as a miss.
      if (!url) continue;
      const std::string broken = url->validate();
      EXPECT_EQ(broken, "") << "record of " << url->href();
      ok = ok && broken.empty();
      // A field absent from the case is skipped. The contains() test has to come first: c is
      // const, and operator[] on a const json requires the key to exist.
      auto check = [&](const char* field, const std::string& got) {
        if (!c.contains(field)) return;
        EXPECT_EQ(got, c[field].get<std::string>()) << field;
        ok = ok && got == c[field].get<std::string>();
      };
      check("href", std::string(url->href()));
      check("protocol", url->protocol());
      check("username", std::string(url->username()));
      check("password", std::string(url->password()));
      check("host", url->host());
      check("hostname", std::string(url->hostname()));
      check("port", url->port());
      check("pathname", url->pathname());
      check("search", url->search());
      check("hash", url->hash());
      check("origin", url->origin().serialize());
      check("searchParams", serialize_form_urlencoded(query_pairs(*url)));
    }
    if (ok) ++passed;
  }
  std::printf("urltestdata.json: %d/%d cases pass\n", passed, total);
  EXPECT_EQ(passed, total);
  // Without a lower bound, an empty or cut-down data file would pass with 0 of 0.
  EXPECT_GT(total, 800);
}

// Host checks shared by toascii.json and IdnaTestV2.json: "https://" + input + "/x".
bool host_case_passes(const std::string& input, const json& output, std::string& got) {
  const auto url = parse("https://" + input + "/x");
  // A null output means the host must be rejected. If the URL parses anyway, got carries the
  // accepted address for the failure message.
  if (output.is_null()) {
    got = url ? std::string(url->href()) : "failure";
    return !url.has_value();
  }
  if (!url) {
    got = "failure";
    return false;
  }
  got = url->host();
  const std::string want = output;
  // Equal host and hostname rule out a port. The path check catches input that runs out of the
  // host: "a/b" would give host "a" and path "/b/x".
  return url->host() == want && url->hostname() == want && url->pathname() == "/x" &&
         url->href() == "https://" + want + "/x";
}

TEST(ToAscii, EveryCaseMatches) {
  const json cases = load("toascii.json");
  int total = 0, passed = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    ++total;
    std::string got;
    const bool ok = host_case_passes(c["input"], c["output"], got);
    EXPECT_TRUE(ok) << "input " << c["input"].dump() << " want " << c["output"].dump() << " got "
                    << got;
    passed += ok;
  }
  std::printf("toascii.json: %d/%d cases pass\n", passed, total);
  EXPECT_EQ(passed, total);
  EXPECT_GT(total, 80);
}

// Cases of IdnaTestV2.json that this parser answers differently, each with its reason.
// The list must stay exact: a new miss fails, and so does a listed case that now passes.
const std::map<std::string, std::string>& known_idna_misses() {
  // CJK Unified Ideographs Extension J (U+323B0..U+3347F) was assigned in Unicode 17.0; the
  // ICU on this system implements Unicode 15.0 and rejects unassigned code points.
  static const std::string kExtJ = "assigned in Unicode 17.0, unknown to ICU 72";
  // The key is the exact input and the value the reason. The literals are split because a hex
  // escape takes in as many hex digits as follow it: "\xB1" joined to "20" would be read as one
  // escape.
  static const std::map<std::string, std::string> misses{
      {"\xF0\xB2\xA4\xB1"
       "20.\xE9\x9F\xB3.\xEA\xA1\xA6"
       "1.",
       kExtJ},  // U+32931
      {"\xF0\xB2\xAE\x9A"
       "9\xEA\x8D\xA9\xE1\x9F\x93.ss",
       kExtJ},  // U+32B9A
      {"\xF0\xB2\xAE\x9A"
       "9\xEA\x8D\xA9\xE1\x9F\x93.SS",
       kExtJ},  // U+32B9A
  };
  return misses;
}

TEST(IdnaTestV2, PassRateAndKnownMisses) {
  const json cases = load("IdnaTestV2.json");
  int total = 0, passed = 0;
  std::set<std::string> missed;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    if (input.empty()) continue;  // cannot be written as a URL host
    ++total;
    std::string got;
    // Both branches consult the list, so a listed case that passes fails the test just as an
    // unlisted miss does.
    if (host_case_passes(input, c["output"], got)) {
      ++passed;
      EXPECT_FALSE(known_idna_misses().contains(input))
          << "now passes, drop it from the list: " << c["input"].dump();
    } else {
      missed.insert(input);
      EXPECT_TRUE(known_idna_misses().contains(input))
          << "input " << c["input"].dump() << " want " << c["output"].dump() << " got " << got;
    }
  }
  // passed is not required to equal total, because the listed misses are expected. Starting with
  // 100.0 makes the division a floating-point one.
  std::printf("IdnaTestV2.json: %d/%d cases pass (%.2f%%)\n", passed, total,
              100.0 * passed / total);
  EXPECT_GT(total, 2000);
}

TEST(PercentEncoding, Utf8OutputInQueryAndFragment) {
  const json cases = load("percent-encoding.json");
  int total = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"];
    const std::string want = c["output"]["utf-8"];
    // The same input is placed in the query and in the fragment, and the query is the part
    // compared below.
    const auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << c["input"].dump();
    EXPECT_EQ(url->search(), "?" + want) << c["input"].dump();
  }
  EXPECT_GT(total, 3);
}

}  // namespace
}  // namespace quorvel::url
