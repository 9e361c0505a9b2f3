/*
 * Checks how a signed release manifest turns into an offer, a "nothing newer" or an error, and how
 * an offered package is vetted before its download. The tests sign their own manifests and
 * packages with a TestSigner and hand its public key to the code under test, so no network takes
 * part. Answers go straight into read_endpoint_answer, or through a callback that plays the
 * network for ask_endpoints; prepare_package_check then gets a descriptor and the one file name it
 * may accept. The time of the check and the build's release time are passed in as fixed values, so
 * expiry results do not depend on the clock.
 */
#include "update_package/update_check.h"

#include <gtest/gtest.h>

#include "update_package/test_signer.h"

namespace quorvel::update {
namespace {

using test_signing::TestSigner;

// The order is part of the result: the key with the bundle type comes first and the plain target
// and architecture second, so a manifest entry made for one bundle type wins over the general one.
// The running version appears in neither key.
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

// Times of the cases below: the build was released at `built`, the check runs at `now`.
constexpr std::int64_t built = 1'800'000'000;
// One day after the release: 2027-01-16 08:00:00 UTC, against 2027-01-15 08:00:00 UTC for the
// build. Error texts in the table below spell out moments one second off these, so changing either
// constant means changing those texts too.
constexpr std::int64_t now = built + 86'400;

// Builds the text signed along with a manifest, as tab-separated fields with times in whole
// seconds since 1970. The expires field sets it apart from a package's signature, which has none
// and is refused as a manifest signature.
std::string times(std::int64_t signed_at, std::int64_t expires) {
  return "timestamp:" + std::to_string(signed_at) + "\texpires:" + std::to_string(expires) +
         "\tfile:manifest.json";
}

// Most rows spoil one thing in an otherwise good answer, so the expected text shows which check
// caught it. The 204 row also fixes an order: its signature is a failure as well, yet the error
// speaks of the bare answer and not of a missing signature.
TEST(UpdateCheck, EndpointAnswers) {
  const TestSigner signer;
  TestSigner other;
  // An id of eight bytes, as minisign keys have. The "another key" row relies on it being
  // different from the signer's: the mismatch must be named as such and not reported as a
  // signature that does not verify.
  other.key_id = "\x11\x12\x13\x14\x15\x16\x17\x18";
  const ManifestTrust trust{
      .public_key = signer.public_key_setting(), .now = now, .release_time = built};
  // The offer below has no "windows-x86_64-nsis" entry, so the accepted row passes only if the
  // lookup falls back to the second key. The expected signature "W" shows that the Linux entry,
  // with "L", was not taken.
  const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
  const std::string offer = R"({"version":"1.2.0","platforms":{
      "linux-x86_64":{"url":"https://h/l.tar","signature":"L"},
      "windows-x86_64":{"url":"https://h/quorvel-desktop-1.2.0-setup.exe","signature":"W"}}})";
  // Signed a minute ago and valid for another hour, so rows using it cannot fail on time: the
  // signing is later than the build and the expiry later than the check.
  const std::string fresh = times(now - 60, now + 3600);
  // A signed "nothing newer": the running version, no package.
  const std::string nothing_newer = R"({"version":"1.0.0","notes":"","platforms":{}})";
  // Newer than the running 1.0.0, but without an entry for either key: this has to be an error and
  // not "nothing newer", or a missing build would go unnoticed.
  const std::string linux_only = R"({"version":"1.2.0","platforms":{
      "linux-x86_64":{"url":"https://h/l.tar","signature":"L"}}})";
  std::string tampered = offer;
  // Only the first "1.2.0" changes, which is the version field; the address keeps the old number.
  // The text stays valid JSON and offers a newer version, so nothing but the signature can give
  // the change away.
  tampered.replace(tampered.find("1.2.0"), 5, "1.3.0");

  struct Case {
    const char* what;
    long status;
    std::string body;
    // A failure here stands for a signature that could not be fetched. Its message has to come
    // back in brackets in the error, as in "is not signed (HTTP status 404)".
    Result<std::string> signature;
    const char* current;
    const char* outcome;  // "update", "none", or the start of the error's text
  };
  // Rows at the edges: a manifest expiring at exactly `now` is already refused, while one signed
  // at exactly `built` is still accepted and one second earlier is not. Build metadata does not
  // count, so 1.2.0+build.5 is as new as 1.2.0. The manifest for 1.0.0 without packages means
  // "nothing newer" to 1.0.0, but to 0.9.0 it is a newer version with no package, hence an error.
  const Case cases[] = {
      {"signed offer", 200, offer, signer.signature_file(offer, fresh), "1.0.0", "update"},
      {"signed offer, same version", 200, offer, signer.signature_file(offer, fresh), "1.2.0",
       "none"},
      {"signed offer, newer running", 200, offer, signer.signature_file(offer, fresh), "1.3.0",
       "none"},
      {"signed offer, same version with build metadata", 200, offer,
       signer.signature_file(offer, fresh), "1.2.0+build.5", "none"},
      {"signed nothing newer", 200, nothing_newer, signer.signature_file(nothing_newer, fresh),
       "1.0.0", "none"},
      {"signed nothing newer for an older version", 200, nothing_newer,
       signer.signature_file(nothing_newer, fresh), "0.9.0",
       "the release manifest has no package for this platform"},
      {"bare 204", 204, "", fail("not asked"), "1.0.0",
       "the endpoint answered \"nothing newer\" without a signed manifest"},
      {"unsigned", 200, offer, fail("HTTP status 404"), "1.0.0",
       "the release manifest is not signed (HTTP status 404)"},
      {"signature not a signature", 200, offer, std::string("<html>"), "1.0.0",
       "the release manifest's signature is unreadable"},
      {"another key", 200, offer, other.signature_file(offer, fresh), "1.0.0",
       "the release manifest was signed with another key"},
      {"body changed after signing", 200, tampered, signer.signature_file(offer, fresh), "1.0.0",
       "the release manifest's signature does not verify"},
      {"expired", 200, offer, signer.signature_file(offer, times(now - 7200, now - 1)), "1.0.0",
       "the release manifest expired at 2027-01-16 07:59:59 UTC"},
      {"expires this second", 200, offer, signer.signature_file(offer, times(now - 7200, now)),
       "1.0.0", "the release manifest expired at"},
      {"expired nothing newer", 200, nothing_newer,
       signer.signature_file(nothing_newer, times(now - 7200, now - 1)), "1.0.0",
       "the release manifest expired at"},
      {"older than the build", 200, offer,
       signer.signature_file(offer, times(built - 1, now + 3600)), "1.0.0",
       "the release manifest (signed 2027-01-15 07:59:59 UTC) is older than this build "
       "(2027-01-15 08:00:00 UTC)"},
      {"signed as the build was released", 200, offer,
       signer.signature_file(offer, times(built, now + 3600)), "1.0.0", "update"},
      // A package's signature over the same bytes carries no expiry: no manifest signature.
      {"package signature", 200, offer,
       signer.signature_file(offer, "timestamp:1800000000\tfile:x.tar\tversion:1.2.0"), "1.0.0",
       "the release manifest's signature carries no expiry"},
      {"signed, not JSON", 200, "not json", signer.signature_file("not json", fresh), "1.0.0",
       "the release manifest is not JSON"},
      {"signed, no package for this platform", 200, linux_only,
       signer.signature_file(linux_only, fresh), "1.0.0",
       "the release manifest has no package for this platform"},
  };
  for (const Case& c : cases) {
    auto result = read_endpoint_answer({c.status, c.body}, c.signature, keys, c.current, trust);
    const std::string_view outcome = c.outcome;
    if (outcome == "update") {
      // The result has two layers: the outer one holds an error, the inner one is empty when
      // nothing newer exists. Both must be checked before the offer is read below. A failed ASSERT
      // leaves the test, so the rows after it do not run.
      ASSERT_TRUE(result && result->has_value())
          << c.what << ": " << (result ? "nothing newer" : result.error().message);
      // The manifest has no field for the file name; it has to match the last part of the package
      // address.
      EXPECT_EQ((*result)->file_name, "quorvel-desktop-1.2.0-setup.exe") << c.what;
      EXPECT_EQ((*result)->signature, "W") << c.what;
    } else if (outcome == "none") {
      ASSERT_TRUE(result) << c.what << ": " << result.error().message;
      EXPECT_FALSE(result->has_value()) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      // Only the start is compared, which lets rows such as "expires this second" leave out the
      // time that follows.
      EXPECT_TRUE(result.error().message.starts_with(outcome))
          << c.what << ": " << result.error().message;
    }
  }
}

// A failed fetch of the manifest moves on to the next endpoint, while an answer settles the
// matter, even a refused one. When all fail, the last failure is the one returned: of down/1 and
// down/2 it is down/2.
TEST(UpdateCheck, EndpointsAskedInOrderUntilOneAnswers) {
  const TestSigner signer;
  const EndpointValues values{
      .target = "windows", .arch = "x86_64", .bundle_type = "nsis", .current_version = "1.0.0"};
  const ManifestTrust trust{
      .public_key = signer.public_key_setting(), .now = now, .release_time = built};
  // This manifest has no platforms object: address and signature stand at the top level, and they
  // have to serve the platform asked for.
  const std::string offer =
      R"({"version":"1.2.0","url":"https://h/quorvel-desktop-1.2.0-setup.exe","signature":"W"})";
  // One signature does for all the endpoints, because each that sends a manifest sends these same
  // bytes.
  const std::string signature = signer.signature_file(offer, times(now - 60, now + 60));
  // Each endpoint's answer, by the address it was filled in to; an absent one fails.
  struct Case {
    std::vector<std::string> endpoints;
    std::vector<std::string> asked;
    const char* outcome;  // "update", "none" or the error's text
  } cases[] = {
      {{"https://a/{{target}}/{{current_version}}", "https://b/x"},
       {"https://a/windows/1.0.0", "https://a/windows/1.0.0.minisig"},
       "update"},
      // The signature sits beside the manifest's path; the query stays after it.
      {{"https://a/u?v={{current_version}}"},
       {"https://a/u?v=1.0.0", "https://a/u.minisig?v=1.0.0"},
       "update"},
      {{"https://down/{{arch}}", "https://b/x"},
       {"https://down/x86_64", "https://b/x", "https://b/x.minisig"},
       "update"},
      // A bare 204 decides (unsigned, refused), and no signature is asked for.
      {{"https://nothing/{{bundle_type}}", "https://b/x"},
       {"https://nothing/nsis"},
       "the endpoint answered \"nothing newer\" without a signed manifest"},
      // An endpoint that answers but publishes no signature decides too: the next is not asked.
      {{"https://unsigned/x", "https://b/x"},
       {"https://unsigned/x", "https://unsigned/x.minisig"},
       "the release manifest is not signed (unreachable: https://unsigned/x.minisig)"},
      {{"https://down/1", "https://down/2"},
       {"https://down/1", "https://down/2"},
       "unreachable: https://down/2"},
      {{}, {}, "no update endpoint is configured"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto result = ask_endpoints(
        c.endpoints, values, trust, [&](const std::string& address) -> Result<EndpointAnswer> {
          // Noted before an answer is chosen, so that requests which fail count as asked too.
          asked.push_back(address);
          // The unsigned endpoint's signature address must be caught here, since the general
          // ".minisig" test below would hand it a valid signature.
          if (address.starts_with("https://down/") || address == "https://unsigned/x.minisig")
            return fail("unreachable: " + address);
          if (address.starts_with("https://nothing/")) return EndpointAnswer{204, ""};
          if (address.find(".minisig") != std::string::npos) return EndpointAnswer{200, signature};
          return EndpointAnswer{200, offer};
        });
    // Compares order and number as well, so a needless extra request fails the row.
    EXPECT_EQ(asked, c.asked) << c.outcome;
    if (std::string_view(c.outcome) == "update") {
      ASSERT_TRUE(result && result->has_value())
          << c.outcome << ": " << (result ? "none" : result.error().message);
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
  const std::string name = "quorvel-desktop-2.0.0-setup.exe";
  const std::optional<std::string> expected = name;
  // The signed content "x" is no package: the check takes no package bytes, so at this stage it
  // can only judge the key, the signature's form and the names.
  const std::string signature = signer.sign("x", "file:" + name + "\tversion:2.0.0");
  shell::UpdateDescriptor update{.version = "2.0.0",
                                 .package_url = "https://h/d/" + name,
                                 .signature = signature,
                                 .file_name = name};
  auto check = prepare_package_check(signer.public_key_setting(), update, expected);
  ASSERT_TRUE(check) << check.error().message;
  // The signed text is kept in the check's result, with the file and version it names.
  EXPECT_EQ(check->signature.trusted_comment, "file:" + name + "\tversion:2.0.0");

  EXPECT_FALSE(prepare_package_check("not a key", update, expected));
  auto moved = update;
  // Only the address changes while file_name stays, so the two disagree and the package is refused
  // although its signature is untouched.
  moved.package_url = "https://h/d/q.exe";
  auto changed = prepare_package_check(signer.public_key_setting(), moved, expected);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "the package address changed");
  auto unsigned_update = update;
  unsigned_update.signature = "";
  EXPECT_FALSE(prepare_package_check(signer.public_key_setting(), unsigned_update, expected));
  // A platform the release builds nothing for accepts no package at all.
  EXPECT_FALSE(prepare_package_check(signer.public_key_setting(), update, std::nullopt));
}

// The package must be exactly the one the release names for this platform, architecture and
// version, whatever else a manifest entry points at (even a genuine, signed package).
TEST(UpdateCheck, PackageNameRule) {
  struct Case {
    const char* target;
    const char* arch;
    const char* file;
    bool accepted;
  };
  for (const Case& c : {
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64.tar", true},
           Case{"linux", "aarch64", "quorvel-desktop-2.0.0-linux-aarch64.tar", true},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-setup.exe", true},
           // another architecture
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-aarch64.tar", false},
           Case{"linux", "aarch64", "quorvel-desktop-2.0.0-linux-x86_64.tar", false},
           // another platform
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-setup.exe", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64.tar", false},
           Case{"windows", "aarch64", "quorvel-desktop-2.0.0-setup.exe", false},
           // another version
           Case{"linux", "x86_64", "quorvel-desktop-1.9.0-linux-x86_64.tar", false},
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0.1-linux-x86_64.tar", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.00-setup.exe", false},
           // suffixes and prefixes
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64.tar.gz", false},
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-setup.exe.tar", false},
           Case{"windows", "x86_64", "xquorvel-desktop-2.0.0-setup.exe", false},
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64-unmanaged.tar", false},
           // case
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-X86_64.tar", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-Setup.exe", false},
           Case{"windows", "x86_64", "Quorvel-Desktop-2.0.0-setup.EXE", false},
       }) {
    // Each row signs its own file name and uses it in the address and the descriptor too.
    // Everything agrees with itself, which leaves the name rule as the only reason to refuse.
    const TestSigner signer;
    const std::string file = c.file;
    const shell::UpdateDescriptor update{
        .version = "2.0.0",
        .package_url = "https://downloads.example/quorvel/2.0.0/" + file,
        .signature = signer.sign("x", "file:" + file + "\tversion:2.0.0"),
        .file_name = file};
    const auto expected = expected_package_name(c.target, c.arch, "2.0.0");
    const auto check = prepare_package_check(signer.public_key_setting(), update, expected);
    EXPECT_EQ(check.has_value(), c.accepted) << c.target << " " << c.arch << " " << file;
    // The second condition keeps error() from being read on a check that wrongly succeeded; the
    // line above has reported that already.
    if (!c.accepted && !check) {
      EXPECT_TRUE(check.error().message.starts_with("the package " + file + " is not the one"))
          << check.error().message;
    }
  }
}

}  // namespace
}  // namespace quorvel::update
