// The signature primitives on libgcrypt (Windows, where Debian cross-builds libgcrypt but not
// libsodium): Ed25519 through its EdDSA S-expressions, BLAKE2b-512 as a message digest.
#include <gcrypt.h>

#include <algorithm>

#include "update_package/signature_crypto.h"

namespace quorvel::update::crypto {

namespace {

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

}  // namespace

bool ready() {
  // Once for the process (a function-local static is started by one thread only). Nothing
  // secret is handled: no secure memory.
  static const bool started = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return started;
}

// libgcrypt takes the message inside an S-expression, whose data lengths are 16 bits; the
// messages verified here are far shorter.
constexpr std::size_t max_message_size = 0xFFFF;

bool ed25519_verify(std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message, std::span<const std::uint8_t, 32> key) {
  if (!ready() || message.size() > max_message_size) return false;
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32,
                      key.data()) != 0) {
    return false;
  }
  const Sexp public_key(raw);
  if (gcry_sexp_build(&raw, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  const Sexp signature_value(raw);
  // An empty message is still a message: "%b" with length 0 would read as no value.
  static const std::uint8_t nothing = 0;
  if (gcry_sexp_build(&raw, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()),
                      message.empty() ? &nothing : message.data()) != 0) {
    return false;
  }
  const Sexp data(raw);
  return gcry_pk_verify(signature_value.get(), data.get(), public_key.get()) == 0;
}

struct Blake2b512::State {
  gcry_md_hd_t hash = nullptr;
  ~State() {
    if (hash) gcry_md_close(hash);
  }
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  if (!ready() || gcry_md_open(&state_->hash, GCRY_MD_BLAKE2B_512, 0) != 0) state_->hash = nullptr;
}

Blake2b512::~Blake2b512() = default;

bool Blake2b512::started() const { return state_->hash != nullptr; }

void Blake2b512::update(std::span<const std::uint8_t> piece) {
  if (state_->hash) gcry_md_write(state_->hash, piece.data(), piece.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  if (!state_->hash) return digest;
  if (const unsigned char* value = gcry_md_read(state_->hash, GCRY_MD_BLAKE2B_512)) {
    std::copy_n(value, digest.size(), digest.begin());
  }
  gcry_md_close(state_->hash);
  state_->hash = nullptr;
  return digest;
}

}  // namespace quorvel::update::crypto
