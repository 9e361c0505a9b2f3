// The single-instance message: what a second launch sends, and what the listener accepts.
#include <gtest/gtest.h>

#include "platform/win32/single_instance_win32.h"

namespace quorvel::win32 {
namespace {

// Checks that the launch message codec returns what it was given, refuses text that is not valid
// UTF-8, and rejects damaged input. The parameterised test encodes one small valid message, lets a
// single mutation damage its bytes in place and expects decoding to give nothing. The mutations
// write to fixed byte offsets, so they hold only for that one message and its 26-byte layout.
LaunchMessage sample() {
  return LaunchMessage{
      {"C:\\Program Files\\quorvel\\quorvel.exe", "quorvel://auth-callback?code=a%20b&next=%2Fhome",
       "", "Tho\xC3\xA1t \xF0\x9F\x98\x80"},
      "C:\\Users\\me\\Desktop"};
}

std::vector<std::uint8_t> encoded(const LaunchMessage& message) {
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void; a failed encode is
  // recorded and yields an empty vector.
  auto bytes = encode_launch_message(message);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(LaunchMessageCodec, RoundTripsArgumentsAndWorkingDirectory) {
  EXPECT_EQ(decode_launch_message(encoded(sample())), sample());
  // No arguments at all is still a valid message; only the working directory is required.
  const LaunchMessage bare{{}, "C:\\"};
  EXPECT_EQ(decode_launch_message(encoded(bare)), bare);
}

TEST(LaunchMessageCodec, RefusesToEncodeInvalidUtf8) {
  EXPECT_FALSE(encode_launch_message(LaunchMessage{{"\xFF"}, "C:\\"}).has_value());
}

struct Mutation {
  // Becomes the end of the test's name, so only letters, digits and underscores fit.
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

class MalformedLaunchMessage : public ::testing::TestWithParam<Mutation> {};

TEST_P(MalformedLaunchMessage, IsDropped) {
  // Layout of encoded(bare): magic(4) count(4) len(4) "C:\"(6) len(4) "ab"(4).
  std::vector<std::uint8_t> bytes = encoded(LaunchMessage{{"ab"}, "C:\\"});
  // Guards the offsets below: lengths sit at 8 and 18, text at 12 and 22.
  ASSERT_EQ(bytes.size(), 26u);
  // The untouched bytes must decode, or a refusal below would prove nothing about the mutation.
  ASSERT_TRUE(decode_launch_message(bytes).has_value());
  GetParam().apply(bytes);
  EXPECT_FALSE(decode_launch_message(bytes).has_value());
}

// The count covers the working directory plus the arguments, here 2, and lengths are in UTF-16
// units: setting byte 18 to 3 asks for 6 bytes where 4 remain.
INSTANTIATE_TEST_SUITE_P(
    Mutations, MalformedLaunchMessage,
    ::testing::Values(Mutation{"wrong_magic", [](auto& b) { b[3] = '2'; }},
                      Mutation{"count_zero", [](auto& b) { b[4] = 0; }},
                      Mutation{"count_too_high", [](auto& b) { b[4] = 3; }},
                      Mutation{"count_too_low", [](auto& b) { b[4] = 1; }},
                      Mutation{"length_beyond_end", [](auto& b) { b[18] = 3; }},
                      Mutation{"trailing_byte", [](auto& b) { b.push_back(0); }},
                      Mutation{"truncated", [](auto& b) { b.pop_back(); }},
                      Mutation{"nul_inside_text", [](auto& b) { b[22] = 0; }},
                      Mutation{"unpaired_surrogate", [](auto& b) { b[22] = 0x00, b[23] = 0xD8; }},
                      Mutation{"empty_working_directory",
                               [](auto& b) {
                                 // Drops the 6 bytes of text and zeroes their length, so the
                                 // message stays consistent and only the emptiness is wrong.
                                 b.erase(b.begin() + 12, b.begin() + 18);
                                 b[8] = 0;
                               }},
                      Mutation{"header_only", [](auto& b) { b.resize(4); }},
                      Mutation{"empty", [](auto& b) { b.clear(); }},
                      Mutation{"oversized",
                               [](auto& b) {
                                 // A well-formed message, only too long: one argument filling the
                                 // limit.
                                 std::vector<std::uint8_t> big = {'Q', 'V', 'L', '1', 2, 0,   0,
                                                                  0,   1,   0,   0,   0, 'C', 0};
                                 const std::uint32_t units = max_launch_message_size / 2;
                                 for (int shift = 0; shift < 32; shift += 8)
                                   big.push_back((units >> shift) & 0xFF);
                                 // The text alone takes up the limit; the 18 bytes before it push
                                 // the message over.
                                 for (std::uint32_t i = 0; i < units; ++i)
                                   big.insert(big.end(), {'a', 0});
                                 b = std::move(big);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::win32
