/*
 * Finds out from the configured endpoints whether a newer package exists, and checks that an
 * offered package is the one meant for this program. ask_endpoints fetches a manifest and its
 * signature and passes both to read_endpoint_answer, which verifies the bytes before it reads any
 * field. An empty optional means that a signed manifest offers nothing newer, while an error means
 * that no usable answer was obtained. prepare_package_check turns an offered descriptor into the
 * parsed key and signature.
 */
#include "update_package/update_check.h"

#include "update_package/manifest.h"
#include "update_package/version.h"

namespace quorvel::update {

std::vector<std::string> platform_keys(const EndpointValues& values) {
  // The more specific key comes first, as parse_manifest tries them in order:
  // "linux-x86_64-versioned", then "linux-x86_64".
  const std::string platform = values.target + "-" + values.arch;
  return {platform + "-" + values.bundle_type, platform};
}

Result<std::optional<shell::UpdateDescriptor>> read_endpoint_answer(
    const EndpointAnswer& answer, const Result<std::string>& signature_file,
    const std::vector<std::string>& keys, std::string_view current_version,
    const ManifestTrust& trust) {
  // A 204 answer has no body that a signature could cover, so it cannot count as proof that
  // nothing is newer.
  if (answer.status == 204) {
    return fail("the endpoint answered \"nothing newer\" without a signed manifest");
  }
  if (!signature_file) {
    return fail("the release manifest is not signed (" + signature_file.error().message + ")");
  }
  if (auto trusted = check_signed_manifest(trust, answer.body, *signature_file); !trusted) {
    return std::unexpected(trusted.error());
  }
  // The version is read before the package, so a signed manifest without a package for these keys
  // still gives "nothing newer" instead of an error.
  auto version = manifest_version(answer.body);
  if (!version) return std::unexpected(version.error());
  if (!is_newer_version(*version, current_version)) {
    return std::optional<shell::UpdateDescriptor>{};
  }
  auto manifest = parse_manifest(answer.body, keys);
  if (!manifest) return std::unexpected(manifest.error());
  return std::optional<shell::UpdateDescriptor>(std::move(manifest->package));
}

Result<std::optional<shell::UpdateDescriptor>> ask_endpoints(
    const std::vector<std::string>& endpoints, const EndpointValues& values,
    const ManifestTrust& trust, const FetchEndpoint& fetch) {
  if (endpoints.empty()) return fail("no update endpoint is configured");
  const std::vector<std::string> keys = platform_keys(values);
  // Replaced by each failed fetch, so when all endpoints fail the caller gets the error of the
  // last one.
  Error last{"no update endpoint answered"};
  for (const auto& endpoint : endpoints) {
    const std::string address = fill_endpoint(endpoint, values);
    auto answer = fetch(address);
    if (!answer) {
      last = answer.error();
      continue;
    }
    // Stays in place for a 204 answer, which read_endpoint_answer refuses before it looks at the
    // signature.
    Result<std::string> signature = fail("not asked");
    if (answer->status != 204) {
      auto fetched = fetch(signature_address(address));
      if (!fetched) {
        signature = std::unexpected(fetched.error());
      } else if (fetched->status != 200) {
        // Another status becomes an error here, so the body of an error page is not parsed as a
        // signature.
        signature = fail("HTTP status " + std::to_string(fetched->status));
      } else {
        signature = std::move(fetched->body);
      }
    }
    // Only a failed manifest fetch moves on to the next endpoint. The first one that answers
    // decides the result, even if its answer is refused.
    return read_endpoint_answer(*answer, signature, keys, values.current_version, trust);
  }
  return std::unexpected(last);
}

std::optional<std::string> expected_package_name(std::string_view target, std::string_view arch,
                                                 std::string_view version) {
  // Version "1.4.0" on linux with x86_64 gives "quorvel-desktop-1.4.0-linux-x86_64.tar". A
  // platform without a released package gives nullopt, which prepare_package_check refuses.
  const std::string prefix = "quorvel-desktop-" + std::string(version);
  if (target == "linux" && !arch.empty()) return prefix + "-linux-" + std::string(arch) + ".tar";
  if (target == "windows" && arch == "x86_64") return prefix + "-setup.exe";
  return std::nullopt;
}

Result<PackageCheck> prepare_package_check(std::string_view public_key_setting,
                                           const shell::UpdateDescriptor& update,
                                           const std::optional<std::string>& expected_name) {
  auto key = parse_public_key(public_key_setting);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  auto name = package_file_name(update.package_url);
  if (!name) return std::unexpected(name.error());
  // The name is derived again from the address, so a descriptor whose address and file name
  // disagree is refused.
  if (*name != update.file_name) return fail("the package address changed");
  // A genuine package of another platform, architecture or version is no update for this one.
  if (!expected_name || *name != *expected_name) {
    return fail("the package " + *name + " is not the one for this program (" +
                expected_name.value_or("no package is released for this platform") + ")");
  }
  // No package bytes have been checked at this point; the key and signature returned here are the
  // inputs that verify_package needs for that.
  return PackageCheck{*key, std::move(*signature)};
}

}  // namespace quorvel::update
