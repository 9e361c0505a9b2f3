// libFuzzer target for minisign signature and key parsing and verification. The input is the
// signature file's text (base64-encoded here, as the manifest carries it); what parses is
// verified against a fixed key and package and must never crash or read out of bounds. The
// trusted-comment binding is exercised on the raw input as well.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update_package/minisign.h"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The test key of tests/data/update/test-key.pub (base64 of the file).
constexpr std::string_view key_setting =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUYyQ0RCMzdCM0M1MEMwNQpSV1FGRE1Xek45c3NYdz"
    "g3NVcwNFhBVUlJcS9EY25YT0tReldQSkNBTlVXbk8vVEVPdldnR1lMego=";
constexpr std::string_view package = "quorvel update payload\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quorvel::update;
  static const auto key = parse_public_key(key_setting);
  if (!key) std::abort();

  (void)parse_public_key(base64(text));
  (void)parse_public_key(text);
  (void)check_trusted_comment(text, "quorvel-desktop-1.2.3.tar", "1.2.3");

  const auto signature = parse_signature(base64(text));
  if (!signature) return 0;
  const ReadAt read = [](std::uint64_t offset,
                         std::span<std::uint8_t> buffer) -> quorvel::Result<std::size_t> {
    if (offset >= package.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), package.size() - offset);
    std::copy_n(package.data() + offset, n, buffer.data());
    return n;
  };
  const auto verified =
      verify_package(*key, *signature, "quorvel-desktop-1.2.3.tar", "1.2.3", read);
  // Accepted only with a comment that names exactly this file and version.
  if (verified &&
      !check_trusted_comment(signature->trusted_comment, "quorvel-desktop-1.2.3.tar", "1.2.3")) {
    std::abort();
  }
  return 0;
}
