// The one UTF-8 module: decoding with maximal ill-formed subparts, validation, encoding and
// repair.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::utf8 {
namespace {

// One input and what decode must report for the sequence at offset 0.
struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t code_point;
  // Bytes consumed, for ill-formed input too, where it is the number of bytes that one replacement
  // stands for.
  std::size_t length;
  bool well_formed;
};

// An ill-formed length counts the bytes that could still begin a valid sequence. E3 81 could, so
// it is 2; after E0 the next byte must be A0 to BF, so E0 80 stops at 1. ED A0 and F4 90 stop at 1
// for the same reason.
const std::vector<DecodeCase> kDecodeCases = {
    {"ascii", "A", U'A', 1, true},
    {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
    {"three bytes", "\xE3\x81\x82", U'\u3042', 3, true},
    {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
    {"last scalar", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
    {"C1 control is well-formed", "\xC2\x80", U'\u0080', 2, true},
    {"lone continuation", "\x80", kReplacement, 1, false},
    {"overlong two-byte lead", "\xC0\xAF", kReplacement, 1, false},
    {"overlong three bytes", "\xE0\x80\xAF", kReplacement, 1, false},
    {"surrogate", "\xED\xA0\x80", kReplacement, 1, false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", kReplacement, 1, false},
    {"F5 lead", "\xF5\x80", kReplacement, 1, false},
    {"truncated three bytes", "\xE3\x81", kReplacement, 2, false},
    {"truncated then ASCII",
     "\xF0\x9F\x98"
     "A",
     kReplacement, 3, false},
    {"bad second byte",
     "\xE3"
     "A",
     kReplacement, 1, false},
};

TEST(Utf8Decode, Table) {
  for (const auto& c : kDecodeCases) {
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << c.name;
    EXPECT_EQ(d.length, c.length) << c.name;
    EXPECT_EQ(d.well_formed, c.well_formed) << c.name;
    // decode looks at one sequence, is_valid at the whole string, so they agree only when that
    // sequence spans all the bytes.
    EXPECT_EQ(is_valid(c.bytes), c.well_formed && c.length == c.bytes.size()) << c.name;
  }
}

TEST(Utf8Append, EncodesEveryLengthAndReplacesNonScalars) {
  // One scalar for each encoded length from 1 to 4, then the highest one.
  for (const char32_t c : {U'A', U'\u00E9', U'\u3042', U'\U0001F600', U'\U0010FFFF'}) {
    std::string out;
    append(out, c);
    ASSERT_TRUE(is_valid(out));
    const Decoded d = decode(out, 0);
    EXPECT_EQ(d.code_point, c);
    EXPECT_EQ(d.length, out.size());
  }
  std::string out;
  // A surrogate, then the first value past U+10FFFF; each is written as U+FFFD, bytes EF BF BD.
  append(out, 0xD800);
  append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Repair, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  // ED A0 80 gives three replacements: ED cannot be followed by A0, and A0 and 80 are then stray
  // continuations. F0 9F 98 before "A" gives one, and the "A" is kept.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // One replacement for the truncated sequence, one for the stray continuation.
      {"\xE3\x81\x80\x80", "\xE3\x81\x80\xEF\xBF\xBD"},
      {"\xF0\x9F\x98"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_repaired(out, c.in);
    EXPECT_EQ(out, c.out);
    // Repaired output must be valid whatever came in.
    EXPECT_TRUE(is_valid(out));
  }
}

}  // namespace
}  // namespace quorvel::utf8
