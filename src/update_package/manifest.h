// The release manifest served by the update endpoint.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/updater.h"

namespace quorvel::update {

struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  shell::UpdateDescriptor package;  // version, https address, signature, file name
};

// Reads the manifest text (JSON). `platform_keys` are the "platforms" keys to try, in order
// (e.g. "linux-x86_64-versioned", "linux-x86_64"); without a "platforms" object the top-level
// "url" and "signature" are used. Errors: not JSON, no string "version", no usable "url" or
// "signature" (missing, not a string, empty), an address that is not https or has no file
// name, a version that is not a semantic version.
Result<Manifest> parse_manifest(std::string_view text,
                                const std::vector<std::string>& platform_keys);

// The manifest's "version" alone (a semantic version), all a manifest needs that offers
// nothing newer than the running version: a signed "nothing newer" answer lists no package.
Result<std::string> manifest_version(std::string_view text);

// The file name of a package address: its last path segment, which must consist of letters,
// digits, ".", "-" and "_" only and not start with ".".
Result<std::string> package_file_name(std::string_view https_address);

}  // namespace quorvel::update
