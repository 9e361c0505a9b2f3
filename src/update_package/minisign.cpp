/*
 * Turns minisign key and signature texts into fixed-size structs and checks manifests and packages
 * against them. The parsers test line counts and decoded lengths before copying, so the verifiers
 * work on arrays of known size. Both verifying paths start with verify_comment, which proves that
 * the trusted comment belongs to the signature. The package path then compares that comment with
 * the expected file name and version before it streams the data through BLAKE2b-512, while the
 * manifest path leaves the comment's content to its caller.
 */
#include "update_package/minisign.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "update_package/signature_crypto.h"

namespace quorvel::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// A trusted comment longer than this is no comment of ours.
constexpr std::size_t max_comment = 1024;

// Splits at "\n"; a final newline ends the last line; "\r\n" is accepted as well.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\nb\n" gives two lines,
  // "a\n\n" gives "a" and an empty line, and empty text gives none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a newline, end is npos and substr takes the whole rest, which the break below then
    // treats as the last line.
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode_text_file(std::string_view text) {
  // Tolerate surrounding whitespace of the setting, nothing inside.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto bytes = base64::decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_of_key_file) {
  if (!crypto::ready()) return fail("the signature library could not start");
  const auto file = decode_text_file(base64_of_key_file);
  if (!file) return fail("the public key is not base64");
  const auto lines = lines_of(*file);
  // The size test comes first because lines[0] does not exist for an empty file. The usual final
  // newline adds no third line.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return fail("the public key is not a minisign public key file");
  }
  const auto key = base64::decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. Testing the size before
  // the indexes keeps the reads and the copies below within the buffer.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return fail("the public key is not an Ed25519 minisign key");
  }
  PublicKey parsed;
  std::memcpy(parsed.key_id.data(), key->data() + 2, 8);
  std::memcpy(parsed.key.data(), key->data() + 10, 32);
  return parsed;
}

Result<Signature> parse_signature(std::string_view base64_of_signature_file) {
  // Base64 is nested here: this removes the outer layer around the whole file, and
  // parse_signature_file decodes the second and fourth lines again.
  const auto file = decode_text_file(base64_of_signature_file);
  if (!file) return fail("the signature is not base64");
  return parse_signature_file(*file);
}

Result<Signature> parse_signature_file(std::string_view file_text) {
  if (!crypto::ready()) return fail("the signature library could not start");
  const auto lines = lines_of(file_text);
  // Besides refusing other files, the prefix test on the third line guarantees that the substr
  // which later cuts off that prefix starts within the line.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return fail("the signature is not a minisign signature file");
  }
  const auto signature = base64::decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, hence the copy
  // offsets 2 and 10 below.
  if (!signature || signature->size() != 74 || (*signature)[0] != 'E') {
    return fail("the signature line is malformed");
  }
  // The algorithm bytes are outside the global signature: accepting "Ed" as well would let
  // anyone turn a genuine prehashed signature into one over the 64-byte digest itself.
  if ((*signature)[1] == 'd') {
    return fail("legacy (Ed) signatures are refused; packages are signed prehashed (ED)");
  }
  if ((*signature)[1] != 'D') return fail("the signature algorithm is not supported");
  Signature parsed;
  std::memcpy(parsed.key_id.data(), signature->data() + 2, 8);
  std::memcpy(parsed.signature.data(), signature->data() + 10, 64);
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // The limit counts bytes after the prefix: 1024 pass, 1025 are refused.
  if (comment.size() > max_comment) return fail("the trusted comment is too long");
  parsed.trusted_comment = std::string(comment);
  const auto global = base64::decode(lines[3]);
  // Unlike the signature line, this one has no algorithm or key id in front, so it decodes to the
  // bare 64 bytes.
  if (!global || global->size() != 64) return fail("the global signature line is malformed");
  std::memcpy(parsed.global_signature.data(), global->data(), 64);
  return parsed;
}

Status check_trusted_comment(std::string_view comment, std::string_view file_name,
                             std::string_view version) {
  // The optionals tell a missing field from an empty one: "file:" with nothing after it still
  // counts as named, so a second "file:" is refused as a duplicate.
  std::optional<std::string_view> named_file;
  std::optional<std::string_view> named_version;
  while (true) {
    const std::size_t tab = comment.find('\t');
    // For "timestamp:1\tfile:a.tar\tversion:1.2.0" the loop sees three fields, skips the first and
    // keeps "a.tar" and "1.2.0". The last field has no tab after it, so the loop ends only after
    // that field has been examined.
    const std::string_view field = comment.substr(0, tab);
    if (field.starts_with("file:")) {
      if (named_file) return fail("the trusted comment names more than one file");
      named_file = field.substr(5);
    } else if (field.starts_with("version:")) {
      if (named_version) return fail("the trusted comment names more than one version");
      named_version = field.substr(8);
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  // The comparison is byte for byte, with no normalising of case, paths or version spelling.
  if (!named_file || *named_file != file_name) {
    return fail("the signature was not made for this package file");
  }
  if (!named_version || *named_version != version) {
    return fail("the signature was not made for this version");
  }
  return {};
}

Status verify_package(const PublicKey& key, const Signature& signature, std::string_view file_name,
                      std::string_view version, const ReadAt& read) {
  // Adapts the offset-based reader to the piece interface. With a reader that fills the buffer, a
  // 150000-byte package arrives as pieces of 65536, 65536 and 18928 bytes, and the next read
  // answers 0.
  const ForEachPiece pieces = [&read](const Consume& consume) -> Status {
    // Small enough to stay in the cache between reading and hashing.
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t offset = 0;
    while (true) {
      auto got = read(offset, buffer);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
      consume(std::span<const std::uint8_t>(buffer.data(), *got));
      // Advancing by the count actually read, not by the buffer size, lets a reader return short
      // pieces without leaving gaps in the hashed data.
      offset += *got;
    }
  };
  return verify_package_pieces(key, signature, file_name, version, pieces);
}

namespace {

// The key id, then the global signature over the file signature and the trusted comment.
Status verify_comment(const PublicKey& key, const Signature& signature, std::string_view what) {
  if (!crypto::ready()) return fail("the signature library could not start");
  // The id only says which key to expect; it gives a clearer error than a failed verification, and
  // the proof is the Ed25519 check below.
  if (signature.key_id != key.key_id) {
    return fail("the " + std::string(what) + " was signed with another key");
  }
  // The signed message is the 64 signature bytes followed directly by the comment text without its
  // "trusted comment: " prefix. A 40-byte comment therefore makes a message of 104 bytes.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!crypto::ed25519_verify(signature.global_signature, global_message, key.key)) {
    return fail("the trusted comment's signature does not verify");
  }
  return {};
}

}  // namespace

Status verify_manifest_signature(const PublicKey& key, const Signature& signature,
                                 std::string_view bytes) {
  if (auto comment = verify_comment(key, signature, "release manifest"); !comment) return comment;
  crypto::Blake2b512 hash;
  if (!hash.started()) return fail("the hash could not start");
  hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size()));
  const auto digest = hash.finish();
  // The signature covers the 64-byte digest, not the manifest bytes themselves, which is what the
  // prehashed form means.
  if (!crypto::ed25519_verify(signature.signature, digest, key.key)) {
    return fail("the release manifest's signature does not verify");
  }
  return {};
}

Status verify_package_pieces(const PublicKey& key, const Signature& signature,
                             std::string_view file_name, std::string_view version,
                             const ForEachPiece& for_each_piece) {
  // The order matters: the comment's fields count only once its global signature has verified, and
  // a signature for another file or version is refused before any package data is read.
  if (auto comment = verify_comment(key, signature, "package"); !comment) return comment;
  if (auto bound = check_trusted_comment(signature.trusted_comment, file_name, version); !bound) {
    return bound;
  }

  crypto::Blake2b512 hash;
  if (!hash.started()) return fail("the package hash could not start");
  // The pieces must arrive in file order and without gaps, since the digest depends on the whole
  // byte sequence; how they are cut makes no difference.
  auto fed = for_each_piece([&hash](std::span<const std::uint8_t> piece) { hash.update(piece); });
  // A failed read returns its own error here, so it is not reported as a bad signature over a
  // partial digest.
  if (!fed) return fed;
  const auto digest = hash.finish();
  if (!crypto::ed25519_verify(signature.signature, digest, key.key)) {
    return fail("the package's signature does not verify");
  }
  return {};
}

}  // namespace quorvel::update
