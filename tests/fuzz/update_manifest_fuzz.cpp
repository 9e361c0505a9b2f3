// libFuzzer target for the release manifest reader: whatever the endpoint answers, a manifest
// that is accepted names an https package with a plain file name and a semantic version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update_package/manifest.h"
#include "update_package/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> keys = {"linux-x86_64-versioned", "linux-x86_64"};
  const auto manifest = quorvel::update::parse_manifest(text, keys);
  if (!manifest) return 0;
  const auto& package = manifest->package;
  if (!package.package_url.starts_with("https://")) std::abort();
  if (package.file_name.empty() || package.file_name.front() == '.' ||
      package.file_name.find('/') != std::string::npos) {
    std::abort();
  }
  if (package.signature.empty() || package.version != manifest->version) std::abort();
  if (!quorvel::update::parse_version(manifest->version)) std::abort();
  return 0;
}
