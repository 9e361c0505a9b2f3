/*
 * Checks the version parser and the ordering used to decide whether an offered version is an
 * update. The ordering is tested over all pairs of one sorted list, with build metadata covered
 * separately. Text that is not a strict semantic version must fail to parse and must never count
 * as newer.
 */
#include "update_package/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::update {
namespace {

// The precedence chain of SemVer 2.0.0 section 11, plus numeric (not textual) order.
TEST(VersionOrder, FollowsSemanticVersioning) {
  // Must stay strictly ascending with no two entries of equal precedence, because the loop below
  // derives its expected results from the positions. The pairs beta.2 and beta.11, and 1.9.0 and
  // 1.10.0, would swap under a textual comparison. The last entry holds the largest 64-bit
  // unsigned number.
  const std::vector<std::string> ascending = {"0.9.9",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.0.1",
                                              "1.9.0",
                                              "1.10.0",
                                              "2.0.0",
                                              "10.0.0",
                                              "18446744073709551615.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Covers both directions and the equal pair: for i == j the answer must be false, so a
      // version is never newer than itself.
      EXPECT_EQ(is_newer_version(ascending[i], ascending[j]), i > j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(VersionOrder, BuildMetadataDoesNotCount) {
  EXPECT_FALSE(is_newer_version("1.2.3+build.9", "1.2.3"));
  EXPECT_FALSE(is_newer_version("1.2.3", "1.2.3+build.9"));
  // The patch number decides here; the metadata on both sides changes nothing.
  EXPECT_TRUE(is_newer_version("1.2.4+a", "1.2.3+b"));
}

TEST(VersionParse, RefusesWhatIsNoVersion) {
  // Leading zeros are refused in the three numbers and in a numeric pre-release part such as "01".
  // 18446744073709551616 is one more than 64 bits can hold and must be refused, not wrapped around
  // to 0.
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3-a..b",
                           "1.2.3-01",
                           "1.2.3+",
                           "1.2.3+a..b",
                           "1.2.3-a_b",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.-3",
                           "a.b.c",
                           "18446744073709551616.0.0",
                           "1.2.3-é"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << text;
    // Compared with a version as low as 0.0.1, so a lenient reading of something like "v1.2.3" as
    // 1.2.3 would show up as newer.
    EXPECT_FALSE(is_newer_version(text, "0.0.1")) << text;
  }
  const auto parsed = parse_version("1.2.3-rc.1+exp.sha.5114f85");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->patch, 3u);
  // The pre-release is split at its dots and its parts stay text, even "1". The build metadata is
  // kept as one string, dots included.
  EXPECT_EQ(parsed->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed->build, "exp.sha.5114f85");
}

}  // namespace
}  // namespace quorvel::update
