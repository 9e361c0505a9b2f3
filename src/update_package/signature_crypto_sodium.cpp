// The signature primitives on libsodium (Linux).
#include <sodium.h>

#include <cstdint>

#include "update_package/signature_crypto.h"

namespace quorvel::update::crypto {

bool ready() {
  // sodium_init returns 0 on the first start, 1 when the library was already started and -1 on
  // failure, so both 0 and 1 count as ready.
  static const bool started = sodium_init() >= 0;
  return started;
}

bool ed25519_verify(std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message, std::span<const std::uint8_t, 32> key) {
  if (!ready()) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

struct Blake2b512::State {
  // Holds a usable hash only while started is true.
  crypto_generichash_state hash;
  bool started = false;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  // The null key of length 0 selects the unkeyed hash that minisign uses.
  state_->started = ready() && crypto_generichash_init(&state_->hash, nullptr, 0,
                                                       crypto_generichash_BYTES_MAX) == 0;
}

// Defined here because unique_ptr can destroy State only where that type is complete.
Blake2b512::~Blake2b512() = default;

bool Blake2b512::started() const { return state_->started; }

void Blake2b512::update(std::span<const std::uint8_t> piece) {
  if (state_->started) crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> digest{};
  if (state_->started) crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  // A finished state cannot be continued: later updates do nothing, and another finish returns
  // zeros.
  state_->started = false;
  return digest;
}

}  // namespace quorvel::update::crypto
