// The test signer's primitives on libgcrypt (the Windows build).
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "test_signer.h"

namespace quorvel::update::test_signing {

namespace {

// Lets every S-expression be owned by a unique_ptr, including the tokens returned by
// gcry_sexp_find_token, which are new objects the caller must release.
struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

void start_library() {
  // The static initializer runs once per process. libgcrypt wants the version check before other
  // calls, and secure memory has to be disabled before initialization is declared finished.
  static const bool started = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  EXPECT_TRUE(started);
}

// The bytes of the token `name`'s value in `sexp`, left-padded with zeros to `length`.
std::string token_bytes(gcry_sexp_t sexp, const char* name, std::size_t length) {
  const Sexp token(gcry_sexp_find_token(sexp, name, 0));
  if (!token) {
    ADD_FAILURE() << "no " << name << " in the S-expression";
    return std::string(length, '\0');
  }
  std::size_t size = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &size);
  // `data` points into `token`, so the bytes are copied before the token is released on return.
  std::string bytes(data ? data : "", data ? size : 0);
  // A public point may carry the 0x40 prefix of a compressed EdDSA point.
  if (bytes.size() == length + 1 && static_cast<unsigned char>(bytes[0]) == 0x40) bytes.erase(0, 1);
  // A 31-byte value gets one zero in front, so r and s each fill 32 bytes and keep fixed places in
  // the joined signature. A value that is too long is returned as it is, but the expectation below
  // fails the test.
  if (bytes.size() < length) bytes.insert(0, length - bytes.size(), '\0');
  EXPECT_EQ(bytes.size(), length) << name;
  return bytes;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and reads them back as four 6-bit indexes: "Man" gives 19,
    // 22, 5, 46, which is "TWFu". The casts to unsigned char keep bytes above 0x7F from being
    // sign-extended into the others.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes are left over, and the missing low bits count as zero: "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string blake2b512(std::string_view data) {
  start_library();
  std::string digest(64, '\0');
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

struct Ed25519Signer::Keys {
  Sexp secret;
  std::string public_key;
};

Ed25519Signer::Ed25519Signer() : keys_(std::make_unique<Keys>()) {
  start_library();
  gcry_sexp_t raw = nullptr;
  EXPECT_EQ(gcry_sexp_build(&raw, nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))"), 0);
  const Sexp parameters(raw);
  // `parameters` now owns the old pointer. Clearing `raw` means that a call which fails without
  // writing to it leaves null, not a second owner of the same expression.
  raw = nullptr;
  EXPECT_EQ(gcry_pk_genkey(&raw, parameters.get()), 0);
  const Sexp pair(raw);
  // The extracted token is a separate expression, so the secret key stays valid after `pair` is
  // released at the end of the constructor.
  keys_->secret.reset(gcry_sexp_find_token(pair.get(), "private-key", 0));
  const Sexp public_part(gcry_sexp_find_token(pair.get(), "public-key", 0));
  keys_->public_key = token_bytes(public_part.get(), "q", 32);
}

Ed25519Signer::~Ed25519Signer() = default;

std::string Ed25519Signer::public_key() const { return keys_->public_key; }

std::string Ed25519Signer::sign(std::string_view message) const {
  gcry_sexp_t raw = nullptr;
  // Gives %b a valid address for an empty message, since an empty string_view may hold a null
  // pointer.
  static const char nothing = 0;
  EXPECT_EQ(gcry_sexp_build(&raw, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                            static_cast<int>(message.size()),
                            message.empty() ? &nothing : message.data()),
            0);
  const Sexp data(raw);
  raw = nullptr;
  EXPECT_EQ(gcry_pk_sign(&raw, data.get(), keys_->secret.get()), 0);
  const Sexp signature(raw);
  // An Ed25519 signature is r followed by s, 32 bytes each; minisign stores these 64 bytes as they
  // are.
  return token_bytes(signature.get(), "r", 32) + token_bytes(signature.get(), "s", 32);
}

}  // namespace quorvel::update::test_signing
