/*
 * Checks that a package is accepted only with a matching key, intact bytes, and a signed comment
 * naming the expected file and version. Most end-to-end cases go through verify, which parses key
 * and signature settings and then hands the package to verify_package through a reader over a
 * string. Inputs come from files signed by minisign and from TestSigner, which makes a fresh key
 * per test and can sign combinations that should be refused. Where the reason for a refusal
 * matters, the error message is compared as well.
 */
#include "update_package/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update_package/test_signer.h"

namespace quorvel::update {
namespace {

const std::string data_dir = std::string(QUORVEL_TESTDATA_DIR) + "/update/";
// Both the file read from data_dir and the name that the signature's trusted comment has to carry.
const std::string package_name = "quorvel-desktop-1.2.3.tar";

// Binary mode keeps the bytes exact, which a signature check depends on. A file that cannot be
// opened yields an empty string, so a missing fixture shows up as a failure further on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The returned reader keeps a reference, so the string must outlive it. A read near the end is
// short and one at or past the end gives 0: with the 7 bytes of "payload", offset 4 and a 16-byte
// buffer give 3.
ReadAt reader_of(const std::string& bytes) {
  return [&bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, n, buffer.data());
    return n;
  };
}

using test_signing::base64;

// Gathers 6 bits per character and emits a byte once 8 are held. "RUQ=" carries 17, 20 and 16: 12
// bits give 'E' and leave 4, the next 6 give 'D', and the 2 left over are dropped at the padding.
// The input must be well-formed, as characters outside the alphabet are not reported.
std::string base64_decode(std::string_view text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t accumulated = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    accumulated = (accumulated << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulated >> bits) & 0xFF);
    }
  }
  return out;
}
using test_signing::TestSigner;

// A parse error is passed on unchanged, so the message tells a caller which stage refused.
Status verify(const std::string& key_setting, const std::string& signature_setting,
              const std::string& bytes, const std::string& name, const std::string& version) {
  auto key = parse_public_key(key_setting);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(signature_setting);
  if (!signature) return std::unexpected(signature.error());
  return verify_package(*key, *signature, name, version, reader_of(bytes));
}

// Signatures by the minisign program itself.
TEST(Minisign, VerifiesWhatMinisignSigned) {
  const std::string key = base64(read_file(data_dir + "test-key.pub"));
  const std::string package = read_file(data_dir + package_name);
  const std::string signature = base64(read_file(data_dir + "prehashed.minisig"));
  EXPECT_TRUE(verify(key, signature, package, package_name, "1.2.3"));
  std::string tampered = package;
  // Flips one bit and keeps the length, so the refusal must come from the content.
  tampered[3] ^= 0x01;
  const auto refused = verify(key, signature, tampered, package_name, "1.2.3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the package's signature does not verify");
  // Bound to the file name and the version it names.
  EXPECT_FALSE(verify(key, signature, package, "quorvel-desktop-1.2.4.tar", "1.2.3"));
  EXPECT_FALSE(verify(key, signature, package, package_name, "1.2.4"));
  const auto other = verify(key, base64(read_file(data_dir + "other-key.minisig")), package,
                            package_name, "1.2.3");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "the package was signed with another key");
}

TEST(Minisign, TrustedCommentIsBelievedOnlyWhenSigned) {
  const TestSigner signer;
  const std::string data = "payload";
  const std::string good = "timestamp:1\tfile:p.tar\tversion:2.0.0";
  EXPECT_TRUE(verify(signer.public_key_setting(), signer.sign(data, good), data, "p.tar", "2.0.0"));
  // The comment shown differs from the one the global signature covers: an edited comment.
  const std::string old_comment = "timestamp:1\tfile:p.tar\tversion:1.0.0";
  // The visible comment names 2.0.0 while the global signature covers the one naming 1.0.0. The
  // signature over the data is still genuine, so the refusal rests on the comment alone.
  const auto edited = verify(signer.public_key_setting(),
                             signer.sign(data, good, true, &old_comment), data, "p.tar", "2.0.0");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().message, "the trusted comment's signature does not verify");
  // A genuine older package offered as a newer version.
  const auto replayed =
      verify(signer.public_key_setting(), signer.sign(data, old_comment), data, "p.tar", "2.0.0");
  // Both signatures are genuine here; what refuses the package is the signed version 1.0.0 against
  // the requested 2.0.0.
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().message, "the signature was not made for this version");
}

// The algorithm bytes lie outside the global signature: "Ed" in place of "ED" would make a
// genuine signature verify over its 64-byte digest as if that were the package. Only "ED".
TEST(Minisign, RefusesLegacySignatures) {
  const std::string legacy_refused =
      "legacy (Ed) signatures are refused; packages are signed prehashed (ED)";
  // A genuine prehashed signature with its algorithm changed to "Ed".
  const std::string file = read_file(data_dir + "prehashed.minisig");
  // Start of the file's second line, which holds the algorithm bytes, key id and signature in
  // base64.
  const std::size_t line = file.find('\n') + 1;
  const std::string signature_line = file.substr(line, file.find('\n', line) - line);
  auto bytes = base64_decode(signature_line);
  // Confirms that the decoder works and the fixture is prehashed before the byte is changed;
  // otherwise the refusal below would prove nothing.
  ASSERT_EQ(bytes.substr(0, 2), "ED");
  bytes[1] = 'd';
  const std::string changed =
      file.substr(0, line) + base64(bytes) + file.substr(line + signature_line.size());
  const auto refused = parse_signature(base64(changed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, legacy_refused);
  // A signature made in the legacy form.
  const TestSigner signer;
  const auto legacy = parse_signature(signer.sign("payload", "file:p.tar\tversion:2.0.0", false));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().message, legacy_refused);
}

// Fields are separated by tabs and may come in any order beside unknown ones. File and version
// must each appear exactly once, even a repeated equal value being refused, and match in full:
// 2.0.0-rc.1 is not 2.0.0.
TEST(Minisign, TrustedCommentBinding) {
  struct Case {
    const char* comment;
    bool accepted;
  };
  for (const Case& c : {
           Case{"file:p.tar\tversion:2.0.0", true},
           Case{"timestamp:1\tfile:p.tar\tversion:2.0.0\thashed", true},
           Case{"version:2.0.0\tfile:p.tar", true},
           Case{"timestamp:1\tfile:p.tar", false},
           Case{"timestamp:1\tversion:2.0.0", false},
           Case{"file:q.tar\tversion:2.0.0", false},
           Case{"file:p.tar\tversion:2.0.0-rc.1", false},
           Case{"file:p.tar\tversion:2.0.0\tversion:1.0.0", false},
           Case{"file:p.tar\tfile:p.tar\tversion:2.0.0", false},
           Case{"file:p.tar version:2.0.0", false},
           Case{"file:p.tar.sig\tversion:2.0.0", false},
           Case{"", false},
       }) {
    EXPECT_EQ(check_trusted_comment(c.comment, "p.tar", "2.0.0").has_value(), c.accepted)
        << c.comment;
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  const TestSigner signer;
  const std::string valid = signer.sign("x", "file:p.tar\tversion:2.0.0");
  EXPECT_TRUE(parse_signature(valid));
  // A signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the
  // signature. The last three cases have that length and fail on the unknown algorithm "EX", a
  // global signature of 63 bytes instead of 64, and a 2000-character trusted comment.
  for (const std::string& text : {
           std::string(""),
           std::string("!!!!"),
           base64("untrusted comment: x\n"),
           base64("untrusted comment: x\nAAAA\ntrusted comment: c\nAAAA\n"),
           base64("comment: x\n" + base64(std::string(74, 'E')) + "\ntrusted comment: c\n" +
                  base64(std::string(64, 'g')) + "\n"),
           base64("untrusted comment: x\n" + base64("EX" + std::string(72, 'a')) +
                  "\ntrusted comment: c\n" + base64(std::string(64, 'g')) + "\n"),
           base64("untrusted comment: x\n" + base64("ED" + std::string(72, 'a')) +
                  "\ntrusted comment: c\n" + base64(std::string(63, 'g')) + "\n"),
           base64("untrusted comment: x\n" + base64("ED" + std::string(72, 'a')) +
                  "\ntrusted comment: " + std::string(2000, 'c') + "\n" +
                  base64(std::string(64, 'g')) + "\n"),
       }) {
    EXPECT_FALSE(parse_signature(text)) << text;
  }
  EXPECT_TRUE(parse_public_key(signer.public_key_setting()));
  // 42 bytes is the right length for a key, 2 + 8 + 32, so this one is refused for starting with
  // "EE" instead of "Ed".
  EXPECT_FALSE(
      parse_public_key(base64("untrusted comment: x\n" + base64(std::string(42, 'E')) + "\n")));
  EXPECT_FALSE(parse_public_key(base64("untrusted comment: x\n")));
  EXPECT_FALSE(parse_public_key("not base64"));
}

}  // namespace
}  // namespace quorvel::update
