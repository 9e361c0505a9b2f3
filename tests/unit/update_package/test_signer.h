// Signatures made in the tests, in minisign's format, to reach cases the minisign program will
// not produce. The primitives come from the platform's signature library (libsodium on Linux,
// libgcrypt on Windows: test_signer_sodium.cpp, test_signer_gcrypt.cpp), so the same tests run
// against both builds.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvel::update::test_signing {

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// BLAKE2b with a 64-byte digest.
std::string blake2b512(std::string_view data);

// A fresh Ed25519 key pair.
class Ed25519Signer {
 public:
  Ed25519Signer();
  ~Ed25519Signer();
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;
  std::string public_key() const;                    // 32 bytes
  std::string sign(std::string_view message) const;  // 64 bytes

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// minisign public key settings and signature files over a fresh key.
struct TestSigner {
  Ed25519Signer keys;
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  // The public key setting: base64 of the public key file.
  std::string public_key_setting() const {
    const std::string key = "Ed" + key_id + keys.public_key();
    return base64("untrusted comment: test key\n" + base64(key) + "\n");
  }

  // The manifest's "signature" for `data`: base64 of a signature file whose trusted comment is
  // `comment`; the global signature covers `global_comment` instead when given.
  std::string sign(const std::string& data, const std::string& comment, bool prehashed = true,
                   const std::string* global_comment = nullptr) const {
    return base64(signature_file(data, comment, prehashed, global_comment));
  }

  // The signature file itself, as published beside a release manifest.
  std::string signature_file(const std::string& data, const std::string& comment,
                             bool prehashed = true,
                             const std::string* global_comment = nullptr) const {
    const std::string message = prehashed ? blake2b512(data) : data;
    const std::string sig_text = keys.sign(message);
    const std::string signed_comment = global_comment ? *global_comment : comment;
    const std::string global = keys.sign(sig_text + signed_comment);
    return "untrusted comment: test\n" + base64((prehashed ? "ED" : "Ed") + key_id + sig_text) +
           "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
  }
};

}  // namespace quorvel::update::test_signing
