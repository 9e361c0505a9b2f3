/*
 * Feeds literal JSON to parse_manifest together with an ordered list of platform keys, and checks
 * the version, notes and package that come back. A package may be described under "platforms" or
 * directly at the top level, and both shapes must fill the same result. The second test holds the
 * inputs that must yield an error instead of a partly filled manifest.
 */
#include "update_package/manifest.h"

#include <gtest/gtest.h>

namespace quorvel::update {
namespace {

// Ordered from the most specific key to the most general. Both tests share this order, and the
// choice between two matching platform entries depends on it.
const std::vector<std::string> keys = {"linux-x86_64-versioned", "linux-x86_64"};

TEST(Manifest, ReadsPlatformsAndTopLevelForms) {
  const auto platforms =
      parse_manifest(R"({"version":"1.3.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://h/w.exe","signature":"W"},
                 "linux-x86_64":{"url":"https://h/p/quorvel-desktop-1.3.0.tar","signature":"S"}}})",
                     keys);
  ASSERT_TRUE(platforms) << platforms.error().message;
  EXPECT_EQ(platforms->version, "1.3.0");
  EXPECT_EQ(platforms->notes, "n");
  EXPECT_EQ(platforms->package.version, "1.3.0");
  EXPECT_EQ(platforms->package.package_url, "https://h/p/quorvel-desktop-1.3.0.tar");
  EXPECT_EQ(platforms->package.signature, "S");
  // The manifest has no field for the file name; it is the last path segment of the package
  // address.
  EXPECT_EQ(platforms->package.file_name, "quorvel-desktop-1.3.0.tar");

  // The more specific key wins.
  const auto specific = parse_manifest(R"({"version":"1.3.0","platforms":{
    "linux-x86_64":{"url":"https://h/a.tar","signature":"A"},
    "linux-x86_64-versioned":{"url":"https://h/b.tar","signature":"B"}}})",
                                       keys);
  // The JSON lists the general key first, so b.tar can win only through the order of `keys`, not
  // through the order of the entries.
  ASSERT_TRUE(specific);
  EXPECT_EQ(specific->package.file_name, "b.tar");

  // Without a "platforms" object the keys play no part, and the top-level url and signature
  // describe the package.
  const auto top =
      parse_manifest(R"({"version":"2.0.0-rc.1","url":"https://h/t.tar","signature":"T"})", keys);
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(top->package.file_name, "t.tar");
  EXPECT_EQ(top->package.signature, "T");
}

TEST(Manifest, RefusesUnusableManifests) {
  // Most rows spoil one detail of a manifest that would otherwise parse, so a failure points at
  // one rule. The row with "platforms":[] also carries a good top-level url and signature: a
  // "platforms" value of the wrong type must not fall back to them. An entry for another platform
  // alone is an error too, not an empty result.
  for (
      const char* text : {
          "",
          "not json",
          "[1,2]",
          R"({"version":"1.3.0"})",
          R"({"url":"https://h/a.tar","signature":"S"})",
          R"({"version":"v1.3","url":"https://h/a.tar","signature":"S"})",
          R"({"version":1,"url":"https://h/a.tar","signature":"S"})",
          R"({"version":"1.3.0","url":"https://h/a.tar"})",
          R"({"version":"1.3.0","signature":"S"})",
          R"({"version":"1.3.0","url":"","signature":"S"})",
          R"({"version":"1.3.0","url":"https://h/a.tar","signature":""})",
          R"({"version":"1.3.0","url":"https://h/a.tar","signature":7})",
          R"({"version":"1.3.0","url":"http://h/a.tar","signature":"S"})",
          R"({"version":"1.3.0","url":"ftp://h/a.tar","signature":"S"})",
          R"({"version":"1.3.0","url":"https://u:p@h/a.tar","signature":"S"})",
          R"({"version":"1.3.0","url":"https://h/","signature":"S"})",
          R"({"version":"1.3.0","url":"https://h/.hidden","signature":"S"})",
          R"({"version":"1.3.0","url":"https://h/a%2F..tar","signature":"S"})",
          R"({"version":"1.3.0","platforms":[],"url":"https://h/a.tar","signature":"S"})",
          R"({"version":"1.3.0","platforms":{"darwin-aarch64":{"url":"https://h/a.tar","signature":"S"}}})",
          R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://h/a.tar"}}})",
          R"({"version":"1.3.0","platforms":{"linux-x86_64":"https://h/a.tar"}})",
      }) {
    EXPECT_FALSE(parse_manifest(text, keys).has_value()) << text;
  }
}

}  // namespace
}  // namespace quorvel::update
