// The two primitives minisign signatures need, behind one small seam with one implementation
// file per library: libsodium on Linux (signature_crypto_sodium.cpp), libgcrypt on Windows
// (signature_crypto_gcrypt.cpp). Internal to this layer: minisign.cpp holds the format and
// the rules, these only compute.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quorvel::update::crypto {

// False when the library could not be started (it is started once, on first use).
bool ready();

// Ed25519 (pure EdDSA, RFC 8032) verification of a detached signature. The messages are short
// (a 64-byte digest, or a signature with its trusted comment).
bool ed25519_verify(std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message, std::span<const std::uint8_t, 32> key);

// BLAKE2b with a 64-byte digest and no key, fed in pieces.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  // False when the hash could not start; update and finish then do nothing.
  bool started() const;
  void update(std::span<const std::uint8_t> piece);
  std::array<std::uint8_t, 64> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::update::crypto
