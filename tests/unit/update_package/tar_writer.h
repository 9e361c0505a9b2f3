// A small ustar writer for tests, able to write what a careful archiver would refuse.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace quorvel::testing {

// `name` and `prefix` go to separate header fields and are not split or joined here, so a test
// sets both itself. `type` is the raw ustar type flag, '0' being a regular file.
struct TarEntry {
  std::string name;
  char type = '0';
  std::string data;
  std::string link;
  unsigned mode = 0644;
  std::string prefix;
};

// Builds one 512-byte header. Text longer than its field is cut without an error, for example a
// name after 100 bytes.
inline std::string tar_header(const TarEntry& e, bool break_checksum = false) {
  std::string h(512, '\0');
  std::memcpy(h.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", e.mode);
  std::snprintf(h.data() + 108, 8, "%07o", 0u);
  std::snprintf(h.data() + 116, 8, "%07o", 0u);
  std::snprintf(h.data() + 124, 12, "%011lo", static_cast<unsigned long>(e.data.size()));
  std::snprintf(h.data() + 136, 12, "%011o", 0u);
  h[156] = e.type;
  std::memcpy(h.data() + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
  // The literal is split because "\000" in one piece would be a single octal escape, losing the
  // two version digits.
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  std::memcpy(h.data() + 345, e.prefix.data(), std::min<std::size_t>(e.prefix.size(), 155));
  // The checksum is defined over the header with its own field filled with spaces, so this must
  // come before the sum and after all other fields.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  if (break_checksum) ++sum;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

inline std::string tar_archive(const std::vector<TarEntry>& entries, bool end_marker = true) {
  std::string out;
  for (const auto& e : entries) {
    out += tar_header(e);
    out += e.data;
    // Pads the data to a full block: 513 bytes get 511 zeros. The outer modulo makes 512 bytes get
    // none instead of a whole extra block.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  if (end_marker) out.append(1024, '\0');
  return out;
}

}  // namespace quorvel::testing
