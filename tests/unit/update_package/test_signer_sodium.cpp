// The test signer's primitives on libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include "test_signer.h"

namespace quorvel::update::test_signing {

std::string base64(std::string_view bytes) {
  // The length from sodium_base64_encoded_len includes the terminating NUL, which
  // sodium_bin2base64 writes. It has to fit in the buffer and is cut off afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string blake2b512(std::string_view data) {
  unsigned char digest[64];
  // The null key of length 0 selects unkeyed hashing. The digest length is itself a BLAKE2b
  // parameter, so taking the first 64 bytes of some other size would not be equivalent.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

struct Ed25519Signer::Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

Ed25519Signer::Ed25519Signer() : keys_(std::make_unique<Keys>()) {
  // sodium_init returns 1 when the library is already initialized, so a second signer in the same
  // process passes too; only a negative value is a failure.
  EXPECT_GE(sodium_init(), 0);
  crypto_sign_keypair(keys_->pk, keys_->sk);
}

Ed25519Signer::~Ed25519Signer() = default;

std::string Ed25519Signer::public_key() const {
  return std::string(reinterpret_cast<const char*>(keys_->pk), sizeof keys_->pk);
}

std::string Ed25519Signer::sign(std::string_view message) const {
  unsigned char sig[crypto_sign_BYTES];
  // The length output can be null because a detached Ed25519 signature always has
  // crypto_sign_BYTES bytes.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), keys_->sk);
  return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

}  // namespace quorvel::update::test_signing
