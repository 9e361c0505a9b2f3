// Where the GTK shell saves a download: under which name, in which folder, and never over
// another file.
#include "platform/gtk/download_gate_gtk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace quorvel::gtk {
namespace {

TEST(DownloadGate, NamesAreVisibleAndStayInTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.txt", "report.txt"},
      {".bash_aliases", "bash_aliases"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\autorun.inf", "autorun.inf"},
      {"/etc/passwd", "passwd"},
      {"a/", "download"},
      {"...", "download"},
      {"", "download"},
      {" . hidden", "hidden"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {"name.txt   ", "name.txt"},
      {std::string(300, 'a'), std::string(200, 'a')},
      // Format characters: a right-to-left override that shows "invoice_exe.pdf" for an .exe,
      // isolates, zero-width spaces and joiners, a byte order mark, a soft hyphen.
      {"invoice_\u202Efdp.exe", "invoice_fdp.exe"},
      {"\u2067evil\u2069.txt", "evil.txt"},
      {"a\u200Bb\u200Dc\u2060d.txt", "abcd.txt"},
      {"\uFEFFreport.txt", "report.txt"},
      {"so\u00ADft.txt", "soft.txt"},
      {"\u202E.bashrc", "bashrc"},  // no hidden file behind a removed character either
      {"\u202D\u202C", "download"},
      {"\U000E0041tag.txt", "tag.txt"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
  }
}

TEST(DownloadGate, NumberedNamesKeepTheExtension) {
  EXPECT_EQ(numbered_name("report.txt", 0), "report.txt");
  EXPECT_EQ(numbered_name("report.txt", 1), "report (1).txt");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

TEST(DownloadGate, FolderIsXdgsOrDownloadsInTheHome) {
  EXPECT_EQ(download_folder("/home/u/Téléchargements", "/home/u"), "/home/u/Téléchargements");
  EXPECT_EQ(download_folder(nullptr, "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(download_folder("", "/home/u"), "/home/u/Downloads");
}

TEST(DownloadGate, ReservedFilesNeverReplaceAnything) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-dl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path base = pattern;
  const std::filesystem::path folder = base / "Downloads";  // missing: made

  auto first = reserve_download_file(folder, "report.txt");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, folder / "report.txt");
  std::ofstream(*first) << "kept";
  // A link in the way is not followed, whatever it points at.
  std::filesystem::create_symlink(base / "elsewhere", folder / "report (1).txt");
  auto second = reserve_download_file(folder, "report.txt");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, folder / "report (2).txt");
  EXPECT_EQ(std::filesystem::file_size(*second), 0u);
  std::ifstream kept(*first);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(std::filesystem::exists(base / "elsewhere"));

  // A folder that cannot be made is an error, not a file elsewhere.
  std::ofstream(base / "plain") << "x";
  EXPECT_FALSE(reserve_download_file(base / "plain" / "Downloads", "a.txt"));
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quorvel::gtk
