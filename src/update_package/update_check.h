// The steps of an update check that every platform's updater takes alike: which manifest
// entries apply, what the endpoint's answer means, and what is checked about a package's
// signature before a byte of it is fetched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/updater.h"
#include "update_package/endpoint.h"
#include "update_package/minisign.h"
#include "update_package/signed_manifest.h"

namespace quorvel::update {

// The "platforms" keys of the release manifest to try, in order:
// "<target>-<arch>-<bundle_type>", then "<target>-<arch>".
std::vector<std::string> platform_keys(const EndpointValues& values);

// What an endpoint answered: an https status (2xx) and the body.
struct EndpointAnswer {
  long status = 0;
  std::string body;
};
using FetchEndpoint = std::function<Result<EndpointAnswer>(const std::string& address)>;

// What the endpoint answered, with the signature file published beside it (or why it could
// not be fetched). Only a signed, fresh manifest is believed (check_signed_manifest); it offers
// an update only when its version is newer than `current_version`, and otherwise says "nothing
// newer" (it then needs no package). A bare 204 ("No Content") is an unsigned "nothing newer",
// which anyone between here and the release could answer for ever: refused.
Result<std::optional<shell::UpdateDescriptor>> read_endpoint_answer(
    const EndpointAnswer& answer, const Result<std::string>& signature_file,
    const std::vector<std::string>& keys, std::string_view current_version,
    const ManifestTrust& trust);

// The whole check against the configured endpoints: each is filled in and asked in order, and
// the first that answers decides (its manifest's signature is fetched from
// signature_address, then read_endpoint_answer); when none answers, the last error.
Result<std::optional<shell::UpdateDescriptor>> ask_endpoints(
    const std::vector<std::string>& endpoints, const EndpointValues& values,
    const ManifestTrust& trust, const FetchEndpoint& fetch);

// The file name the release gives this platform's package of `version`:
// "quorvel-desktop-<version>-linux-<arch>.tar" on Linux, "quorvel-desktop-<version>-setup.exe"
// on Windows (x86_64 only); nothing for a platform the release does not build.
std::optional<std::string> expected_package_name(std::string_view target, std::string_view arch,
                                                 std::string_view version);

// The configured key and the update's signature, parsed; the package address still naming the
// file the descriptor names, and that name exactly `expected_name` (the package for this
// platform and architecture): everything that can be refused before downloading.
struct PackageCheck {
  PublicKey key;
  Signature signature;
};
Result<PackageCheck> prepare_package_check(std::string_view public_key_setting,
                                           const shell::UpdateDescriptor& update,
                                           const std::optional<std::string>& expected_name);

}  // namespace quorvel::update
