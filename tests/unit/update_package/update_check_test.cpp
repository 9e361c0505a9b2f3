/*
 * Follows an update check from its platform keys, through asking the endpoints, to the check made
 * before a download. The answers are literal values or come from a lambda, so no network is used.
 * A result has three outcomes that the tests keep apart: an error, a success holding nothing when
 * there is no newer version, and a success holding the update. The last test parses real keys and
 * signatures made by TestSigner.
 */
#include "update_package/update_check.h"

#include <gtest/gtest.h>

#include "update_package/test_signer.h"

namespace quorvel::update {
namespace {

using test_signing::TestSigner;

// The key with the bundle type comes before the one without it. The manifest lookup takes the
// first match, so swapping them would let a general package win over one made for this kind of
// installation.
TEST(UpdateCheck, PlatformKeysFromTheMostSpecific) {
  EXPECT_EQ(platform_keys({.target = "windows",
                           .arch = "x86_64",
                           .bundle_type = "nsis",
                           .current_version = "1.0.0"}),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys({.target = "linux",
                           .arch = "aarch64",
                           .bundle_type = "versioned",
                           .current_version = "1.0.0"}),
            (std::vector<std::string>{"linux-aarch64-versioned", "linux-aarch64"}));
}

TEST(UpdateCheck, EndpointAnswers) {
  const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
  // The Linux entry comes first, so a lookup that took the first platform instead of matching
  // `keys` would return l.tar and fail the file name check.
  const std::string offer = R"({"version":"1.2.0","platforms":{
      "linux-x86_64":{"url":"https://h/l.tar","signature":"L"},
      "windows-x86_64":{"url":"https://h/quorvel-desktop-1.2.0-setup.exe","signature":"W"}}})";
  // No Content: nothing newer, whatever the body.
  auto none = read_endpoint_answer(204, "", keys, "1.0.0");
  ASSERT_TRUE(none);
  // `none` itself is a success; the optional inside it is empty. Testing only the outer value
  // would mistake "no update" for an offer.
  EXPECT_FALSE(none->has_value());
  auto newer = read_endpoint_answer(200, offer, keys, "1.0.0");
  ASSERT_TRUE(newer) << newer.error().message;
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->file_name, "quorvel-desktop-1.2.0-setup.exe");
  EXPECT_EQ((*newer)->signature, "W");
  // The offer is 1.2.0, so an equal version, a later one and one that differs only in build
  // metadata all mean nothing to install. These are empty successes, not errors.
  for (const char* current : {"1.2.0", "1.3.0", "1.2.0+build.5"}) {
    auto same = read_endpoint_answer(200, offer, keys, current);
    ASSERT_TRUE(same) << current;
    EXPECT_FALSE(same->has_value()) << current;
  }
  EXPECT_FALSE(read_endpoint_answer(200, "not json", keys, "1.0.0"));
  // The version is newer, but there is no package for Windows. This must surface as an error, not
  // look like "no update".
  EXPECT_FALSE(read_endpoint_answer(200, R"({"version":"1.2.0","platforms":{
      "linux-x86_64":{"url":"https://h/l.tar","signature":"L"}}})",
                                    keys, "1.0.0"));
}

TEST(UpdateCheck, EndpointsAskedInOrderUntilOneAnswers) {
  const EndpointValues values{.target = "windows",
                              .arch = "x86_64",
                              .bundle_type = "nsis",
                              .current_version = "1.0.0"};
  const std::string offer =
      R"({"version":"1.2.0","url":"https://h/quorvel-desktop-1.2.0-setup.exe","signature":"W"})";
  // Each endpoint's answer, by the address it was filled in to; an absent one fails.
  struct Case {
    std::vector<std::string> endpoints;
    // The exact addresses requested, in order. This shows both that placeholders were filled in
    // before the request and that asking stopped at the right place.
    std::vector<std::string> asked;
    const char* outcome;  // "update", "none" or the error's text
  } cases[] = {
      {{"https://a/{{target}}/{{current_version}}", "https://b/x"},
       {"https://a/windows/1.0.0"},
       "update"},
      {{"https://down/{{arch}}", "https://b/x"}, {"https://down/x86_64", "https://b/x"}, "update"},
      {{"https://nothing/{{bundle_type}}", "https://b/x"}, {"https://nothing/nsis"}, "none"},
      {{"https://down/1", "https://down/2"}, {"https://down/1", "https://down/2"},
       "unreachable: https://down/2"},
      {{}, {}, "no update endpoint is configured"},
  };
  // In the second case down/x86_64 fails and b/x then offers the update. In the third the 204 from
  // nothing/nsis is a valid answer, so b/x is never asked. When all endpoints fail, the error of
  // the last one is reported.
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The lambda stands in for the HTTP request. It records the address before choosing an answer,
    // so failed attempts are listed as well, and it captures `asked` by reference, so the list is
    // complete once ask_endpoints returns.
    auto result = ask_endpoints(
        c.endpoints, values, [&](const std::string& address) -> Result<EndpointAnswer> {
          asked.push_back(address);
          if (address.starts_with("https://down/")) return fail("unreachable: " + address);
          if (address.starts_with("https://nothing/")) return EndpointAnswer{204, ""};
          return EndpointAnswer{200, offer};
        });
    EXPECT_EQ(asked, c.asked) << c.outcome;
    if (std::string_view(c.outcome) == "update") {
      // Both levels are tested before the dereference below: the outer for an error, the inner for
      // an empty result.
      ASSERT_TRUE(result && result->has_value()) << c.outcome;
      EXPECT_EQ((*result)->version, "1.2.0");
    } else if (std::string_view(c.outcome) == "none") {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.outcome);
    }
  }
}

TEST(UpdateCheck, PackageCheckBeforeDownloading) {
  const TestSigner signer;
  // The data "x" is irrelevant, because prepare_package_check receives no package bytes. What
  // matters is that the comment names the file and version of the descriptor below.
  const std::string signature = signer.sign("x", "file:p.exe\tversion:2.0.0");
  shell::UpdateDescriptor update{.version = "2.0.0",
                                 .package_url = "https://h/d/p.exe",
                                 .signature = signature,
                                 .file_name = "p.exe"};
  auto check = prepare_package_check(signer.public_key_setting(), update);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->signature.trusted_comment, "file:p.exe\tversion:2.0.0");

  EXPECT_FALSE(prepare_package_check("not a key", update));
  auto moved = update;
  // Only the address changes, so its last segment, q.exe, no longer agrees with file_name, which
  // is still p.exe. The signature remains one made for p.exe and 2.0.0.
  moved.package_url = "https://h/d/q.exe";
  auto changed = prepare_package_check(signer.public_key_setting(), moved);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "the package address changed");
  auto unsigned_update = update;
  unsigned_update.signature = "";
  EXPECT_FALSE(prepare_package_check(signer.public_key_setting(), unsigned_update));
}

}  // namespace
}  // namespace quorvel::update
