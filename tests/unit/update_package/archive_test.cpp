/*
 * Feeds tar archives built in memory to read_archive and checks which entries come back and which
 * archives are refused. The helper read() supplies the bytes on request by offset, as a file
 * would, and the resulting entries hold paths, kinds, modes, sizes and data offsets, so a test
 * looks up the data in the archive itself. One test covers a good archive, one covers forbidden
 * entries, and one covers damage to the blocks, the header fields or the end.
 */
#include "update_package/archive.h"

#include <gtest/gtest.h>

#include <vector>

#include "update_package/tar_writer.h"

// Test tables name only the fields that matter for each entry.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::update {
namespace {

using testing::tar_archive;
using testing::TarEntry;

Result<std::vector<ArchiveEntry>> read(const std::string& bytes) {
  return read_archive(
      [&bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(buffer.size(), bytes.size() - offset);
        std::copy_n(bytes.data() + offset, n, buffer.data());
        return n;
      },
      bytes.size());
}

TEST(Archive, ReadsFilesFoldersAndInsideLinks) {
  const std::string archive = tar_archive({
      {.name = "./quorvel-desktop", .data = "ELF...", .mode = 04755},
      {.name = "share/", .type = '5', .mode = 0755},
      {.name = "share/doc.txt", .data = std::string(700, 'd')},
      {.name = "share/link", .type = '2', .link = "doc.txt"},
      {.name = "up", .type = '2', .link = "share/doc.txt"},
      {.name = "share/back", .type = '2', .link = "../quorvel-desktop"},
      {.name = "long.txt", .data = "x", .prefix = "deep/er"},
  });
  const auto entries = read(archive);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 7u);
  // The leading ./ is removed, as is the trailing slash of share/ below, so paths compare in one
  // form.
  EXPECT_EQ((*entries)[0].path, "quorvel-desktop");
  EXPECT_EQ((*entries)[0].mode, 0755u);  // no set-id bits
  EXPECT_EQ((*entries)[0].size, 6u);
  EXPECT_EQ((*entries)[0].offset, 512u);
  EXPECT_EQ((*entries)[1].path, "share");
  EXPECT_EQ((*entries)[1].kind, EntryKind::Directory);
  EXPECT_EQ((*entries)[2].offset, 512u * 4);  // two headers, one data block, its header
  EXPECT_EQ(archive.substr((*entries)[2].offset, 700), std::string(700, 'd'));
  EXPECT_EQ((*entries)[3].kind, EntryKind::Symlink);
  EXPECT_EQ((*entries)[6].path, "deep/er/long.txt");
}

TEST(Archive, RefusesEveryUnsafeEntry) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  // The climbing links are resolved from the folder they lie in: a/l to ../../x passes the root.
  // With b/../../x the names alone would end at x inside the root, yet a .. after a name is
  // refused as well; b could itself be a link leading elsewhere.
  const std::vector<Case> cases = {
      {"parent", {{.name = "../evil", .data = "x"}}},
      {"parent inside", {{.name = "a/../../evil", .data = "x"}}},
      {"absolute", {{.name = "/etc/evil", .data = "x"}}},
      {"absolute prefix", {{.name = "evil", .data = "x", .prefix = "/etc"}}},
      {"empty", {{.name = "", .data = "x"}}},
      {"dot", {{.name = "a/./b", .data = "x"}}},
      {"double slash", {{.name = "a//b", .data = "x"}}},
      {"link absolute", {{.name = "l", .type = '2', .link = "/etc/passwd"}}},
      {"link up", {{.name = "l", .type = '2', .link = "../x"}}},
      {"link up from folder", {{.name = "a/l", .type = '2', .link = "../../x"}}},
      {"link climbs after a name", {{.name = "a/l", .type = '2', .link = "b/../../x"}}},
      {"link to itself folder", {{.name = "l", .type = '2', .link = "."}}},
      {"entry beneath a link",
       {{.name = "l", .type = '2', .link = "a"}, {.name = "l/x", .data = "x"}}},
      {"hard link", {{.name = "h", .type = '1', .link = "x"}}},
      {"character device", {{.name = "c", .type = '3'}}},
      {"block device", {{.name = "b", .type = '4'}}},
      {"fifo", {{.name = "f", .type = '6'}}},
      {"pax header", {{.name = "p", .type = 'x', .data = "30 path=../../../../etc/evil\n"}}},
      {"gnu long name", {{.name = "././@LongLink", .type = 'L', .data = "x"}}},
      {"twice", {{.name = "a", .data = "1"}, {.name = "a", .data = "2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read(tar_archive(c.entries))) << c.what;
  }
}

TEST(Archive, RefusesDamagedArchives) {
  // 600 data bytes fill two blocks, so the archive is 512 + 1024 + 1024 = 2560 bytes with its two
  // end blocks. Cutting 512 leaves one of them, 1000 lies inside the data and 100 inside the
  // header.
  const std::string good = tar_archive({{.name = "a", .data = std::string(600, 'a')}});
  ASSERT_TRUE(read(good));
  EXPECT_FALSE(read(good.substr(0, good.size() - 512))) << "one end block";
  EXPECT_FALSE(read(good.substr(0, 1000))) << "cut inside the data";
  EXPECT_FALSE(read(good.substr(0, 100))) << "cut inside the header";
  EXPECT_FALSE(read(tar_archive({{.name = "a", .data = "x"}}, false))) << "no end marker";
  std::string bad_sum = good;
  // Changes the name without its checksum, which is now 1 too low.
  bad_sum[0] = 'b';
  EXPECT_FALSE(read(bad_sum)) << "checksum";
  std::string not_ustar = good;
  std::memcpy(not_ustar.data() + 257, "gnutar", 6);
  EXPECT_FALSE(read(not_ustar)) << "magic";
  std::string huge = testing::tar_header({.name = "a"});
  std::memcpy(huge.data() + 124, "77777777777", 11);
  // The checksum is taken with its own field filled with spaces, so this has to come before the
  // sum. With a matching checksum the size, eleven octal sevens or 8589934591 bytes, is the reason
  // left to refuse.
  std::memset(huge.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : huge) sum += c;
  std::snprintf(huge.data() + 148, 8, "%06o", sum);
  EXPECT_FALSE(read(huge + std::string(1024, '\0'))) << "size past the end";
}

}  // namespace
}  // namespace quorvel::update
