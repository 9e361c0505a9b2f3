// Base64: the RFC 4648 test vectors both ways, and the strict decoder's refusals.
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::base64 {
namespace {

// Takes the characters one by one as unsigned bytes; a string_view carries its length, so zero
// bytes inside the text are kept.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Vector {
  // A std::string rather than a C string, since the last vector starts with a zero byte and needs
  // its explicit length: 64 characters of 6 bits are 48 bytes.
  std::string bytes;
  std::string text;
};

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, EncodesAndDecodesBack) {
  const Vector& v = GetParam();
  EXPECT_EQ(encode(bytes_of(v.bytes)), v.text);
  if (v.text.empty()) return;  // the strict decoder takes no empty text (below)
  const auto decoded = decode(v.text);
  ASSERT_TRUE(decoded.has_value()) << v.text;
  EXPECT_EQ(*decoded, bytes_of(v.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Vectors,
    ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                      Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                      Vector{"fooba", "Zm9vYmE="}, Vector{"foobar", "Zm9vYmFy"},
                      // Every value of the alphabet, the last two included.
                      Vector{std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f"
                                         "\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f"
                                         "\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                                         "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                                         48),
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"}));

// A strict decoder takes one text per byte sequence. "Zh==" is refused because h is 33, binary
// 100001, and a single byte uses only its upper two bits; the other four must be zero, as in g,
// 32. "Zm9=" fails likewise on its last two bits.
TEST(Base64Decode, RefusesAnythingButTheOneEncoding) {
  for (const char* text : {"", "Zg", "Zg=", "Zm9", "Zg==Zg==", "Zh==", "Zm9=", "Zm9v\n", " Zm9v",
                           "Zm-v", "Zm_v", "Z===", "====", "Zm9v====", "Zg=a"}) {
    EXPECT_FALSE(decode(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quorvel::base64
