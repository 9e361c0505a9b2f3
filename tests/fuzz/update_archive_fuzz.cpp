// libFuzzer target for the update package's archive checks: whatever the bytes, an accepted
// archive holds only relative paths without "..", links that stay inside, and data inside the
// archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update_package/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::update;
  const auto entries = read_archive(
      [&](std::uint64_t offset, std::span<std::uint8_t> buffer) -> quorvel::Result<std::size_t> {
        if (offset >= size) return 0;
        const std::size_t n = std::min<std::size_t>(buffer.size(), size - offset);
        std::copy_n(data + offset, n, buffer.data());
        return n;
      },
      size);
  if (!entries) return 0;
  for (const auto& entry : *entries) {
    const std::string_view path = entry.path;
    if (path.empty() || path.front() == '/' || path.back() == '/') std::abort();
    if (path == ".." || path.starts_with("../") || path.ends_with("/..") ||
        path.find("/../") != std::string_view::npos) {
      std::abort();
    }
    const auto again = normalise_entry_path(path);
    if (!again || *again != path) std::abort();
    if (entry.kind == EntryKind::File &&
        (entry.offset > size || entry.size > size - entry.offset)) {
      std::abort();
    }
    if (entry.kind == EntryKind::Symlink && !check_link_target(entry.path, entry.link_target)) {
      std::abort();
    }
  }
  return 0;
}
