/*
 * Reads a release manifest and yields the version and the one package meant for this platform, or
 * the first error met. Both entry points share the same document and version checks;
 * parse_manifest then selects an entry, requires its address and signature, and derives the file
 * name from the address. The signature is only checked for being present and non-empty here, not
 * verified.
 */
#include "update_package/manifest.h"

#include <nlohmann/json.hpp>

#include "update_package/version.h"
#include "url/url.h"

namespace quorvel::update {

namespace {

using nlohmann::json;

// The result points into `object` and is valid only while that document lives. A missing member
// and one of another type both give null, so a numeric "url" is reported as no url.
const std::string* string_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool is_file_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

Result<std::string> package_file_name(std::string_view https_address) {
  const auto address = url::parse(https_address);
  if (!address) return fail("the package address is not a valid URL");
  if (address->scheme() != "https") return fail("the package address is not https");
  if (!address->username().empty() || address->has_password()) {
    return fail("the package address carries credentials");
  }
  const std::string pathname = address->pathname();
  const std::string_view path = pathname;
  // Only the path is searched, so a query never reaches the name: "/a/pkg-1.2.tar" gives
  // "pkg-1.2.tar", and a path ending in "/" gives an empty name, refused below.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Refusing a leading dot also excludes "." and "..". A name of exactly 200 characters still
  // passes.
  if (name.empty() || name.front() == '.' || name.size() > 200) {
    return fail("the package address names no file");
  }
  // The percent sign is not allowed, so "a%20b" is refused rather than decoded.
  for (const char c : name) {
    if (!is_file_name_char(c)) return fail("the package file name holds unexpected characters");
  }
  return std::string(name);
}

namespace {

Result<json> parse_document(std::string_view text) {
  // No exceptions: a parse failure gives a discarded value.
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return fail("the release manifest is not JSON");
  if (!document.is_object()) return fail("the release manifest is not a JSON object");
  return document;
}

Result<std::string> version_of(const json& document) {
  const std::string* version = string_member(document, "version");
  if (!version) return fail("the release manifest has no version");
  // Parsing serves as a check only; the manifest's own spelling is returned.
  if (!parse_version(*version)) return fail("the release manifest's version is not a version");
  return *version;
}

}  // namespace

Result<std::string> manifest_version(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(document.error());
  return version_of(*document);
}

Result<Manifest> parse_manifest(std::string_view text,
                                const std::vector<std::string>& platform_keys) {
  auto parsed = parse_document(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& document = *parsed;

  Manifest manifest;
  auto version = version_of(document);
  if (!version) return std::unexpected(version.error());
  manifest.version = *version;
  // Notes and date are optional, and a value that is not a string is treated as absent.
  if (const auto* notes = string_member(document, "notes")) manifest.notes = *notes;
  if (const auto* date = string_member(document, "pub_date")) manifest.pub_date = *date;

  // Without "platforms" the top-level object is itself the package entry. Once "platforms" is
  // present, a top-level url is no longer considered.
  const json* entry = &document;
  if (const auto platforms = document.find("platforms"); platforms != document.end()) {
    if (!platforms->is_object()) return fail("the release manifest's platforms is not an object");
    entry = nullptr;
    // The caller's key order is the preference: with keys "a", "b" and both present, "a" wins. An
    // incomplete entry fails below without trying later keys.
    for (const auto& key : platform_keys) {
      if (const auto found = platforms->find(key); found != platforms->end()) {
        entry = &*found;
        break;
      }
    }
    if (!entry) return fail("the release manifest has no package for this platform");
  }
  const std::string* address = string_member(*entry, "url");
  const std::string* signature = string_member(*entry, "signature");
  if (!address || address->empty()) return fail("the release manifest has no package url");
  if (!signature || signature->empty()) return fail("the release manifest has no signature");
  // This must succeed before the address is parsed again below, where the result is dereferenced
  // unchecked.
  auto file_name = package_file_name(*address);
  if (!file_name) return std::unexpected(file_name.error());

  manifest.package.version = manifest.version;
  // The serialised form of the address that was checked is the one fetched: a lenient text
  // such as "https:host/p" must not mean one thing here and another to the HTTP library.
  manifest.package.package_url = std::string(url::parse(*address)->href());
  manifest.package.signature = *signature;
  manifest.package.file_name = std::move(*file_name);
  return manifest;
}

}  // namespace quorvel::update
