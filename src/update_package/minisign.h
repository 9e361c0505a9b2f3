// minisign signatures (Ed25519 over the BLAKE2b-512 digest, "ED"; the legacy "Ed" form is
// refused), verified with libsodium on Linux and libgcrypt on Windows (signature_crypto.h),
// and the binding of a signature to one file name and one version.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace quorvel::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The public key setting: base64 of the public key file (an untrusted comment line, then the
// base64 key line).
Result<PublicKey> parse_public_key(std::string_view base64_of_key_file);

// The manifest's "signature": base64 of the signature file (untrusted comment, signature
// line, trusted comment, global signature line). Only prehashed ("ED") signatures.
Result<Signature> parse_signature(std::string_view base64_of_signature_file);

// A detached signature file as minisign writes it (the four lines themselves, not base64),
// as published beside the release manifest.
Result<Signature> parse_signature_file(std::string_view file_text);

// Reads the package in pieces: called with an offset and a buffer, answers how many bytes it
// filled (0 at the end) or an error.
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t>)>;

// Everything a package must pass, in this order: the key id matches; the global signature
// over signature + trusted comment verifies (so the comment may be believed); the trusted
// comment names exactly `file_name` and `version`; the signature over the package's digest
// verifies. The package is streamed.
Status verify_package(const PublicKey& key, const Signature& signature, std::string_view file_name,
                      std::string_view version, const ReadAt& read);

// The same, with the package handed over in pieces by `for_each_piece`, which calls `consume`
// for every piece in order (no copy needed, e.g. from a mapped window of the file).
using Consume = std::function<void(std::span<const std::uint8_t>)>;
using ForEachPiece = std::function<Status(const Consume& consume)>;
Status verify_package_pieces(const PublicKey& key, const Signature& signature,
                             std::string_view file_name, std::string_view version,
                             const ForEachPiece& for_each_piece);

// A release manifest's signature, whatever its trusted comment says: the key id matches, the
// global signature over signature + trusted comment verifies, the signature over the digest of
// the manifest's `bytes` verifies. What the comment carries is the caller's to check afterwards
// (signed_manifest.h).
Status verify_manifest_signature(const PublicKey& key, const Signature& signature,
                                 std::string_view bytes);

// The trusted comment binding alone: tab-separated "name:value" fields, exactly one "file"
// and one "version", equal to the given ones. Other fields ("timestamp", "hashed") may appear.
Status check_trusted_comment(std::string_view comment, std::string_view file_name,
                             std::string_view version);

}  // namespace quorvel::update
