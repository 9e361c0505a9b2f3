/*
 * Reads a ustar archive's headers into a list of entries without reading file contents, and
 * rejects the archive at the first thing it does not accept. read_archive goes from header to
 * header: checksum, path, type, then a jump over the padded data, until two zero blocks.
 * normalise_entry_path gives each path one spelling, which the duplicate and beneath-a-link checks
 * rely on. The reader callback must fill the whole block it is given; a short read counts as a cut
 * archive.
 */
#include "update_package/archive.h"

#include <array>
#include <set>

namespace quorvel::update {

namespace {

constexpr std::size_t block = 512;
constexpr std::size_t max_entries = 100000;

// A text field that fills its whole width has no NUL, so the scan stops at length too. The view
// points into the header buffer, which the next read overwrites, so callers copy what they keep.
std::string_view field(std::span<const std::uint8_t> header, std::size_t at, std::size_t length) {
  const char* begin = reinterpret_cast<const char*>(header.data()) + at;
  std::size_t used = 0;
  while (used < length && begin[used] != '\0') ++used;
  return {begin, used};
}

// Octal digits, optionally padded with spaces or NULs at either end; base-256 refused.
Result<std::uint64_t> octal(std::span<const std::uint8_t> header, std::size_t at,
                            std::size_t length) {
  // For example, "0000644" followed by a NUL gives 6 * 64 + 4 * 8 + 4 = 420. A blank field is an
  // error, not zero.
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < length && header[at + i] == ' ') ++i;
  bool digits = false;
  for (; i < length; ++i) {
    const auto c = header[at + i];
    if (c < '0' || c > '7') break;
    // The largest value let through is 2^61 - 1; times 8 plus 7 that is exactly 2^64 - 1, so the
    // next step cannot overflow.
    if (value > (UINT64_MAX >> 3)) return fail("an archive header number is too large");
    value = value * 8 + (c - '0');
    digits = true;
  }
  for (; i < length; ++i) {
    if (header[at + i] != ' ' && header[at + i] != '\0') {
      return fail("an archive header holds a malformed number");
    }
  }
  if (!digits) return fail("an archive header holds a malformed number");
  return value;
}

bool is_zero_block(std::span<const std::uint8_t> header) {
  for (const auto c : header) {
    if (c != 0) return false;
  }
  return true;
}

// Empty parts are kept, so "a//b" gives "a", "" and "b" and callers can refuse them. At least one
// part comes back, which pop_back in check_link_target needs.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

Result<std::string> normalise_entry_path(std::string_view path) {
  // One leading "./" and all trailing slashes go: "./bin/" becomes "bin". "./" and "/" end up
  // empty and fail, and "././a" fails on its remaining "." part.
  if (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return fail("an archive entry has an empty path");
  if (path.front() == '/') return fail("an archive entry has an absolute path");
  for (const auto part : components(path)) {
    if (part.empty() || part == ".") return fail("an archive entry has a malformed path");
    if (part == "..") return fail("an archive entry leaves its directory (\"..\")");
    if (part.find('\\') != std::string_view::npos) return fail("an archive entry holds '\\'");
  }
  return std::string(path);
}

Status check_link_target(std::string_view entry_path, std::string_view target) {
  if (target.empty()) return fail("an archive link has no target");
  if (target.front() == '/') return fail("an archive link points to an absolute path");
  // Resolve against the link's own directory; never above the version directory.
  auto parts = components(entry_path);
  // Drops the link's own name, leaving the depth of its directory. For "a/b/link" that is 2:
  // target "../x" goes to 1, then back to 2, and passes; "../.." ends at 0 and is refused after
  // the loop; "../../../x" fails at its third "..".
  parts.pop_back();
  // ".." only at the start: after a name (which may itself be a link) it could climb out of
  // wherever that link leads.
  std::size_t depth = parts.size();
  bool descended = false;
  for (const auto part : components(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descended) return fail("an archive link climbs after descending");
      if (depth == 0) return fail("an archive link leaves its directory");
      --depth;
    } else {
      descended = true;
      ++depth;
    }
  }
  if (depth == 0) return fail("an archive link points at its directory itself");
  return {};
}

Result<std::vector<ArchiveEntry>> read_archive(const ArchiveReadAt& read,
                                               std::uint64_t archive_size) {
  std::vector<ArchiveEntry> entries;
  std::set<std::string, std::less<>> seen;
  std::set<std::string, std::less<>> links;
  std::array<std::uint8_t, block> header{};
  std::uint64_t offset = 0;

  while (true) {
    if (offset + block > archive_size) return fail("the archive ends before its end marker");
    auto got = read(offset, header);
    if (!got) return std::unexpected(got.error());
    if (*got != block) return fail("the archive ends before its end marker");
    if (is_zero_block(header)) {
      // The end: a second zero block must follow.
      if (offset + 2 * block > archive_size) return fail("the archive's end marker is cut");
      auto second = read(offset + block, header);
      if (!second) return std::unexpected(second.error());
      if (*second != block || !is_zero_block(header)) return fail("the archive's end is malformed");
      break;
    }
    // Six bytes are taken, so the one after "ustar" must be NUL; old GNU headers have a space
    // there and are refused.
    if (field(header, 257, 6) != "ustar") return fail("the archive is not a ustar archive");

    // Header checksum: the sum of all bytes with the checksum field read as spaces.
    auto stored = octal(header, 148, 8);
    if (!stored) return std::unexpected(stored.error());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    if (sum != *stored) return fail("an archive header's checksum does not match");

    std::string name(field(header, 0, 100));
    const std::string_view prefix = field(header, 345, 155);
    if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    auto path = normalise_entry_path(name);
    if (!path) return std::unexpected(path.error());

    auto mode = octal(header, 100, 8);
    if (!mode) return std::unexpected(mode.error());
    auto size = octal(header, 124, 12);
    if (!size) return std::unexpected(size.error());

    ArchiveEntry entry;
    entry.path = std::move(*path);
    // Drops the setuid, setgid and sticky bits: 04755 becomes 0755.
    entry.mode = static_cast<std::uint32_t>(*mode & 0777);
    entry.offset = offset + block;
    const char type = static_cast<char>(header[156]);
    if (type == '0' || type == '\0') {
      entry.kind = EntryKind::File;
      entry.size = *size;
    } else if (type == '5') {
      entry.kind = EntryKind::Directory;
    } else if (type == '2') {
      entry.kind = EntryKind::Symlink;
      entry.link_target = std::string(field(header, 157, 100));
      if (auto checked = check_link_target(entry.path, entry.link_target); !checked) {
        return std::unexpected(checked.error());
      }
    } else {
      // Hard links, devices, FIFOs and extension headers are refused.
      return fail("an archive entry is neither a file, a directory nor a link");
    }
    // entry.size stays 0 for directories and links, so data declared there would not be skipped
    // and would be taken for the next header.
    if (entry.kind != EntryKind::File && *size != 0) return fail("an archive entry has bad size");

    // Nothing twice, and nothing beneath a link (which could lead outside).
    if (!seen.insert(entry.path).second) return fail("an archive entry appears twice");
    // Tests each parent in turn: for "a/b/c" first "a", then "a/b".
    for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      if (links.contains(std::string_view(entry.path).substr(0, slash))) {
        return fail("an archive entry lies beneath a link");
      }
    }
    if (entry.kind == EntryKind::Symlink) links.insert(entry.path);

    // Data fills whole blocks: 1000 bytes take (1000 + 511) / 512 = 2 blocks, or 1024 bytes; an
    // empty file takes none.
    const std::uint64_t padded = (entry.size + block - 1) / block * block;
    // The check at the top of the loop keeps entry.offset at or below archive_size, so this
    // subtraction cannot wrap.
    if (entry.size > archive_size || padded > archive_size - entry.offset) {
      return fail("an archive entry's data runs past the end");
    }
    offset = entry.offset + padded;
    entries.push_back(std::move(entry));
    // Tested after the push, so 100000 entries pass and one more fails.
    if (entries.size() > max_entries) return fail("the archive holds too many entries");
  }
  return entries;
}

}  // namespace quorvel::update
