// UTF-16 handling, the language-buffer split, and the preferred language as Wine reports it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/system_win32.h"
#include "platform/win32/text_win32.h"
#include "shell/system.h"
#ifdef QUORVEL_HAVE_CATALOG
#include "core/catalog.h"
#endif

namespace quorvel::win32 {
namespace {

// One crafted buffer and the UTF-8 names it must split into. The expected list is empty where no
// piece of the buffer survives.
struct SplitCase {
  // Becomes the suffix of the generated test's name, so it has to be unique among the cases and
  // hold only letters, digits and underscores.
  const char* name;
  std::vector<wchar_t> buffer;
  std::vector<std::string> expected;
};

class LanguageBufferSplit : public ::testing::TestWithParam<SplitCase> {};

// Comparing whole vectors checks the order and the count as well as the text, so a dropped piece
// must leave no empty entry behind.
TEST_P(LanguageBufferSplit, KeepsValidNonEmptyNamesInOrder) {
  EXPECT_EQ(split_language_buffer(GetParam().buffer), GetParam().expected);
}

// A NUL ends each piece, and one bad unit drops its whole piece but not its neighbours: 0xD800
// followed by 'x' loses that piece, while "en" after the NUL stays. A proper pair is joined:
// 0xD83D 0xDE00 is U+1F600, which is F0 9F 98 80 in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    CraftedBuffers, LanguageBufferSplit,
    ::testing::Values(
        SplitCase{
            "two_names", {L'e', L'n', L'-', L'U', L'S', 0, L'v', L'i', 0, 0}, {"en-US", "vi"}},
        SplitCase{
            "empty_names_skipped", {0, 0, L'j', L'a', 0, 0, 0, L'f', L'r', 0, 0}, {"ja", "fr"}},
        SplitCase{"unpaired_high_surrogate_dropped", {0xD800, L'x', 0, L'e', L'n', 0, 0}, {"en"}},
        SplitCase{"unpaired_low_surrogate_dropped", {L'v', 0xDC00, 0, L'j', L'a', 0, 0}, {"ja"}},
        SplitCase{"high_surrogate_at_end_of_piece", {L'a', 0xDBFF, 0, 0}, {}},
        SplitCase{"surrogate_pair_kept", {0xD83D, 0xDE00, L'x', 0, 0}, {"\xF0\x9F\x98\x80x"}},
        SplitCase{"non_ascii_name", {0x65E5, 0x672C, 0, 0}, {"\xE6\x97\xA5\xE6\x9C\xAC"}},
        SplitCase{"missing_terminator", {L'f', L'r', L'-', L'F', L'R'}, {"fr-FR"}},
        SplitCase{"only_nuls", {0, 0, 0}, {}}, SplitCase{"empty_buffer", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ToUtf16, RejectsMalformedInput) {
  // In order: an overlong '/', an encoded surrogate (U+D800), a sequence cut short, a value above
  // U+10FFFF, a lone continuation byte, and a byte that UTF-8 does not use.
  for (const char* bad :
       {"\xC0\xAF", "\xED\xA0\x80", "\xE3\x81", "\xF4\x90\x80\x80", "\x80", "a\xFF"}) {
    EXPECT_FALSE(utf8_to_utf16(bad).has_value()) << "accepted: " << ::testing::PrintToString(bad);
  }
}

TEST(Utf8ToUtf16, RoundTripsEveryPlane) {
  const std::string text = "Tho\xC3\xA1t \xE7\xB5\x82\xE4\xBA\x86 \xF0\x9F\x98\x80 ~";
  const auto wide = utf8_to_utf16(text);
  ASSERT_TRUE(wide.has_value());
  // Five units for the first word, two for the CJK characters, two for the emoji, one for the
  // tilde and three spaces make 13.
  EXPECT_EQ(wide->size(), 13u);  // the emoji is a surrogate pair
  EXPECT_EQ(utf16_to_utf8(*wide), text);
}

TEST(SystemFacts, DataRootIsTheRoamingAppDataFolder) {
  const auto root = shell::user_data_root();
  ASSERT_TRUE(root.has_value());
  wchar_t appdata[MAX_PATH];
  // On success the length leaves out the terminating NUL, so it can be used directly to build the
  // string below. An unset variable gives 0.
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(*root, std::filesystem::path(std::wstring(appdata, length)));
  EXPECT_TRUE(std::filesystem::is_directory(*root));
}

TEST(SystemFacts, ExecutablePathNamesThisProgram) {
  const auto path = shell::running_executable_path();
  ASSERT_TRUE(path.has_value());
  // Tied to the name of the built test program: renaming that target means changing this too.
  EXPECT_EQ(path->filename(), "win32_tests.exe");
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(std::filesystem::exists(*path));
}

// Run once per locale by CTest, with LC_ALL and the expected name in the environment.
TEST(PreferredLanguageUnderLocale, FirstNameIsTheProcessLocale) {
  const char* expected = std::getenv("QUORVEL_EXPECTED_LANGUAGE");
  if (expected == nullptr) GTEST_SKIP() << "run by CTest with a locale";
  const auto names = shell::preferred_language_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), expected);
#ifdef QUORVEL_HAVE_CATALOG
  const std::string name(expected);
  // Any expected name other than the first two falls through to the last text, so a locale with
  // its own translation needs a branch here.
  const char* quit = name == "en-US"   ? "Quit"
                     : name == "vi-VN" ? "Tho\xC3\xA1t"
                                       : "\xE7\xB5\x82\xE4\xBA\x86";  // ja-JP and fr-FR
  EXPECT_EQ(localized_text(shell::PlatformSystemFacts{}, MessageKey::Quit), quit);
#endif
}

}  // namespace
}  // namespace quorvel::win32

namespace quorvel::win32 {
namespace {

TEST(CreateNewFile, CreatesOnceAndReportsWhatExists) {
  const auto root = shell::user_data_root();
  ASSERT_TRUE(root.has_value());
  // The process id keeps runs that overlap apart, and the two non-ASCII characters take the path
  // beyond what a narrow code page may hold.
  const auto directory =
      *root / ("create-new-test-" + std::to_string(GetCurrentProcessId()) + "-\u65e5\u672c");
  std::filesystem::create_directories(directory);
  const auto file = directory / "marker";
  // The result has three outcomes: true when the call made the file, false when something already
  // had that name, and an error when neither holds.
  EXPECT_EQ(shell::create_new_file(file), true);
  EXPECT_EQ(shell::create_new_file(file), false);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(shell::create_new_file(directory), false);  // a directory is there
  // The folder "no" does not exist and the call must not make it. Windows then reports error 3,
  // path not found, which has to show in the message.
  const auto missing_parent = shell::create_new_file(directory / "no" / "marker");
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_NE(missing_parent.error().message.find("(error 3)"), std::string::npos)
      << missing_parent.error().message;
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace quorvel::win32
