/*
 * Checks how a release manifest's signature is judged: the signing and expiry times read from its
 * trusted comment, the signature over the served bytes, the address the signature is fetched from,
 * and the UTC text for a time. The tests are tables of inputs with an expected value or error,
 * where a null error means success. They are independent of each other, and the signature cases
 * use a fresh TestSigner key, so no fixture files are needed.
 */
#include "update_package/signed_manifest.h"

#include <gtest/gtest.h>

#include "update_package/test_signer.h"

namespace quorvel::update {
namespace {

TEST(SignedManifest, TimesOfTheTrustedComment) {
  struct Case {
    const char* comment;
    std::int64_t signed_at;
    std::int64_t expires;
    const char* error;  // nullptr when read
  };
  // Zero is a valid time, so a missing field has to be told apart from 0. When both fields are
  // missing, the signing time is the one reported. A value must be digits throughout: a sign, a
  // space or a trailing letter is refused, and so is the 20-digit number, which exceeds the 64-bit
  // range. In the error rows the two zeros are fillers and are not compared.
  for (const Case& c : {
           Case{"timestamp:100\texpires:200", 100, 200, nullptr},
           Case{"expires:200\tfile:manifest.json\ttimestamp:100", 100, 200, nullptr},
           Case{"timestamp:0\texpires:0", 0, 0, nullptr},
           Case{"timestamp:100", 0, 0, "the release manifest's signature carries no expiry"},
           Case{"expires:200", 0, 0, "the release manifest's signature carries no time"},
           Case{"", 0, 0, "the release manifest's signature carries no time"},
           Case{"timestamp:100\texpires:200\texpires:900", 0, 0,
                "the release manifest's signature names two expires fields"},
           Case{"timestamp:1\ttimestamp:2\texpires:3", 0, 0,
                "the release manifest's signature names two timestamp fields"},
           Case{"timestamp:100\texpires:", 0, 0, "the release manifest's expiry is not a number"},
           Case{"timestamp:100\texpires:-5", 0, 0, "the release manifest's expiry is not a number"},
           Case{"timestamp:100\texpires:20x", 0, 0,
                "the release manifest's expiry is not a number"},
           Case{"timestamp:100\texpires: 200", 0, 0,
                "the release manifest's expiry is not a number"},
           Case{"timestamp:99999999999999999999\texpires:1", 0, 0,
                "the release manifest's signing time is not a number"},
           // A field name must start the field: "noexpires:" is another field.
           Case{"timestamp:1\tnoexpires:5", 0, 0,
                "the release manifest's signature carries no expiry"},
       }) {
    const auto times = read_manifest_times(c.comment);
    if (!c.error) {
      // Ends the test on a failed read, because the next lines dereference the result.
      ASSERT_TRUE(times) << c.comment << ": " << times.error().message;
      EXPECT_EQ(times->signed_at, c.signed_at) << c.comment;
      EXPECT_EQ(times->expires, c.expires) << c.comment;
    } else {
      ASSERT_FALSE(times) << c.comment;
      EXPECT_EQ(times.error().message, c.error) << c.comment;
    }
  }
}

// What the signature covers: the manifest's bytes as served, and the comment through the
// global signature.
TEST(SignedManifest, SignatureCoversBytesAndComment) {
  const test_signing::TestSigner signer;
  // With the comment's times the order is release 500, signed 600, now 1000, expiry 2000. The
  // first case is accepted with these, so the refusals below come from what each one changes.
  const ManifestTrust trust{
      .public_key = signer.public_key_setting(), .now = 1000, .release_time = 500};
  const std::string body = R"({"version":"1.0.0"})";
  const std::string comment = "timestamp:600\texpires:2000";
  const std::string later = "timestamp:600\texpires:999999";
  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    const char* error;
  };
  // Each refused case departs from the first in one respect. The second signs the body without the
  // added newline; the third shows expiry 999999 while the global signature covers 2000; the last
  // passes the base64 form that sign returns, where the plain text of the signature file is
  // expected.
  const Case cases[] = {
      {"as signed", body, signer.signature_file(body, comment), nullptr},
      {"a byte more", body + "\n", signer.signature_file(body, comment),
       "the release manifest's signature does not verify"},
      {"expiry moved without the key", body, signer.signature_file(body, later, true, &comment),
       "the trusted comment's signature does not verify"},
      {"legacy signature", body, signer.signature_file(body, comment, false),
       "the release manifest's signature is unreadable: legacy (Ed) signatures are refused"},
      {"base64 of the file instead of the file", body, signer.sign(body, comment),
       "the release manifest's signature is unreadable: the signature is not a minisign"},
  };
  for (const Case& c : cases) {
    const Status checked = check_signed_manifest(trust, c.body, c.signature);
    if (!c.error) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.what;
      // Only the start is compared, as the expected texts for unreadable signatures stop before
      // the end of the message.
      EXPECT_TRUE(checked.error().message.starts_with(c.error))
          << c.what << ": " << checked.error().message;
    }
  }
}

TEST(SignedManifest, SignatureAddress) {
  for (const auto& [manifest, signature] : {
           std::pair{"https://h/api/desktop/update/linux/x86_64/versioned",
                     "https://h/api/desktop/update/linux/x86_64/versioned.minisig"},
           std::pair{"https://h/manifest.json", "https://h/manifest.json.minisig"},
           std::pair{"https://h/u?current=1.0.0", "https://h/u.minisig?current=1.0.0"},
           std::pair{"https://h/u?a=1#f", "https://h/u.minisig?a=1#f"},
           std::pair{"https://h/u#f?x", "https://h/u.minisig#f?x"},
       }) {
    EXPECT_EQ(signature_address(manifest), signature) << manifest;
  }
}

TEST(SignedManifest, UtcText) {
  // The times sit on calendar edges: the leap day of 2000, a year divisible by 400; the last
  // second of 2026 and the one after it; and 1 March 2100, which would come out as 29 February if
  // 2100 were taken for a leap year. The last value also exceeds a signed 32-bit integer.
  for (const auto& [seconds, text] : {
           std::pair{std::int64_t{0}, "1970-01-01 00:00:00 UTC"},
           std::pair{std::int64_t{951782400}, "2000-02-29 00:00:00 UTC"},
           std::pair{std::int64_t{1798761599}, "2026-12-31 23:59:59 UTC"},
           std::pair{std::int64_t{1798761600}, "2027-01-01 00:00:00 UTC"},
           std::pair{std::int64_t{4107542400}, "2100-03-01 00:00:00 UTC"},
       }) {
    EXPECT_EQ(utc_text(seconds), text) << seconds;
  }
}

}  // namespace
}  // namespace quorvel::update
