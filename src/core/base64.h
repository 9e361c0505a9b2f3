// Base64 (RFC 4648, the standard alphabet with padding): the one encoder and decoder. Like
// UTF-8 it has a target of its own below everything, so the update package checks decode with
// it too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Strict: the standard alphabet, padding required, the unused bits of the last group zero,
// nothing else (no whitespace), so that each byte string has one encoding. Nothing when the
// text is not such an encoding (an empty text included).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace quorvel::base64
