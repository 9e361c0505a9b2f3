/*
 * Checks the application's texts in Japanese, English and Vietnamese and the way a language is
 * picked for the user. Three functions are tested one by one: language_from_names turns an ordered
 * list of language names into one language, text_in gives the text of a key in a given language,
 * and localized_text gives the text for the list held by the system facts. Japanese is the answer
 * whenever the first name is neither English nor Vietnamese. Expected texts spell non-ASCII
 * characters as UTF-8 byte escapes, so they do not depend on how this source is encoded.
 */
#include "core/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_shell.h"

namespace quorvel {
namespace {

// One list of language names and the language it has to lead to. The rows test language_from_names
// directly, without a system, so a failure here points at the reading of the names and not at
// where they come from.
struct NamesCase {
  // In the user's order of preference. An empty vector and a vector holding one empty string are
  // different inputs, and both occur below.
  std::vector<std::string> names;
  Language expected;
};

// The cases have no names of their own, so GoogleTest numbers them from zero:
// Names/LanguageFromNames.FirstNameDecides/10 is the row with eng. A row put in the middle shifts
// the numbers after it.
class LanguageFromNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(LanguageFromNames, FirstNameDecides) {
  EXPECT_EQ(language_from_names(GetParam().names), GetParam().expected);
}

// What counts is the part before the first dash or underscore, compared as a whole and without
// regard to case. EN_GB is cut to EN and matches en; en_US-x is cut at the underscore and is
// English too. eng and e are not equal to en, and -en leaves an empty part, so these fall back to
// Japanese. fr-FR and zh-Hans-CN do so because there are no texts in those languages, and an empty
// list because there is nothing to read. An empty first name is not skipped in favour of the next.
INSTANTIATE_TEST_SUITE_P(
    Names, LanguageFromNames,
    ::testing::Values(
        NamesCase{{"en-US"}, Language::English}, NamesCase{{"EN_GB"}, Language::English},
        NamesCase{{"en"}, Language::English}, NamesCase{{"eN"}, Language::English},
        NamesCase{{"vi-VN"}, Language::Vietnamese}, NamesCase{{"VI"}, Language::Vietnamese},
        NamesCase{{"ja-JP"}, Language::Japanese}, NamesCase{{"fr-FR"}, Language::Japanese},
        NamesCase{{"zh-Hans-CN"}, Language::Japanese}, NamesCase{{"fil-PH"}, Language::Japanese},
        NamesCase{{"eng"}, Language::Japanese}, NamesCase{{"e"}, Language::Japanese},
        NamesCase{{""}, Language::Japanese}, NamesCase{{"-en"}, Language::Japanese},
        NamesCase{{"en_US-x"}, Language::English}, NamesCase{{"vi_VN-x"}, Language::Vietnamese},
        NamesCase{{}, Language::Japanese},
        // Only the first entry counts.
        NamesCase{{"de-DE", "en-US"}, Language::Japanese},
        NamesCase{{"", "en-US"}, Language::Japanese},
        NamesCase{{"en-US", "vi-VN"}, Language::English}));

// One expected text. A new message key needs three rows in kGolden, one per language, and with
// them both counts in EveryTextByteForByte go up by three.
struct GoldenText {
  MessageKey key;
  Language language;
  // A hex escape in C++ takes every hex digit that follows it. Where a byte is followed by a digit
  // or a letter from a to f, the literal is therefore split: "\x87" "c" is the byte 87 and the
  // letter c, while "\x87c" would be one escape too large for a char. Letters such as n or t end
  // the escape by themselves and need no split. Adjacent literals are joined by the compiler, so
  // the split does not show in the text.
  const char* utf8;
};

// Transcribed independently of the catalog, as UTF-8 bytes.
const GoldenText kGolden[] = {
    {MessageKey::OpenApp, Language::Japanese, "quorvel \xe3\x82\x92\xe9\x96\x8b\xe3\x81\x8f"},
    {MessageKey::OpenApp, Language::English, "Open quorvel"},
    {MessageKey::OpenApp, Language::Vietnamese, "M\xe1\xbb\x9f quorvel"},
    {MessageKey::CreateRequest, Language::Japanese,
     "\xe3\x83\xaa\xe3\x82\xaf\xe3\x82\xa8\xe3\x82\xb9\xe3\x83\x88\xe3\x82\x92\xe4\xbd\x9c\xe3\x82"
     "\x8b"},
    {MessageKey::CreateRequest, Language::English, "Create a request"},
    {MessageKey::CreateRequest, Language::Vietnamese, "T\xe1\xba\xa1o y\xc3\xaau c\xe1\xba\xa7u"},
    {MessageKey::AddTask, Language::Japanese,
     "\xe3\x82\xbf\xe3\x82\xb9\xe3\x82\xaf\xe3\x82\x92\xe8\xbf\xbd\xe5\x8a\xa0"},
    {MessageKey::AddTask, Language::English, "Add a task"},
    {MessageKey::AddTask, Language::Vietnamese,
     "Th\xc3\xaam c\xc3\xb4ng vi\xe1\xbb\x87"
     "c"},
    {MessageKey::AddTaskShortcutUnavailable, Language::Japanese,
     "\xe3\x82\xbf\xe3\x82\xb9\xe3\x82\xaf\xe3\x82\x92\xe8\xbf\xbd\xe5\x8a\xa0\xef\xbc\x88\xe3\x82"
     "\xb7\xe3\x83\xa7\xe3\x83\xbc\xe3\x83\x88\xe3\x82\xab\xe3\x83\x83\xe3\x83\x88\xe5\x88\xa9\xe7"
     "\x94\xa8\xe4\xb8\x8d\xe5\x8f\xaf\xef\xbc\x89"},
    {MessageKey::AddTaskShortcutUnavailable, Language::English,
     "Add a task (shortcut unavailable)"},
    {MessageKey::AddTaskShortcutUnavailable, Language::Vietnamese,
     "Th\xc3\xaam c\xc3\xb4ng vi\xe1\xbb\x87"
     "c (kh\xc3\xb4ng d\xc3\xb9ng \xc4\x91\xc6\xb0\xe1\xbb\xa3"
     "c ph\xc3\xadm t\xe1\xba\xaft)"},
    {MessageKey::ViewNow, Language::Japanese, "\xe3\x81\x84\xe3\x81\xbe\xe8\xa6\x8b\xe3\x82\x8b"},
    {MessageKey::ViewNow, Language::English, "View now"},
    {MessageKey::ViewNow, Language::Vietnamese, "Xem ngay"},
    {MessageKey::Notifications, Language::Japanese, "\xe9\x80\x9a\xe7\x9f\xa5"},
    {MessageKey::Notifications, Language::English, "Notifications"},
    {MessageKey::Notifications, Language::Vietnamese, "Th\xc3\xb4ng b\xc3\xa1o"},
    {MessageKey::CheckForUpdates, Language::Japanese,
     "\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xe3\x82\x92\xe7\xa2"
     "\xba\xe8\xaa\x8d"},
    {MessageKey::CheckForUpdates, Language::English, "Check for Updates"},
    {MessageKey::CheckForUpdates, Language::Vietnamese,
     "Ki\xe1\xbb\x83m tra b\xe1\xba\xa3n c\xe1\xba\xadp nh\xe1\xba\xadt"},
    {MessageKey::CheckingForUpdates, Language::Japanese,
     "\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xe3\x82\x92\xe7\xa2"
     "\xba\xe8\xaa\x8d\xe4\xb8\xad\xe2\x80\xa6"},
    {MessageKey::CheckingForUpdates, Language::English, "Checking for Updates\xe2\x80\xa6"},
    {MessageKey::CheckingForUpdates, Language::Vietnamese,
     "\xc4\x90"
     "ang ki\xe1\xbb\x83m tra b\xe1\xba\xa3n c\xe1\xba\xadp nh\xe1\xba\xadt\xe2\x80\xa6"},
    {MessageKey::RestartToUpdate, Language::Japanese,
     "\xe5\x86\x8d\xe8\xb5\xb7\xe5\x8b\x95\xe3\x81\x97\xe3\x81\xa6\xe3\x82\xa2\xe3\x83\x83\xe3\x83"
     "\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xef\xbc\x88{version}\xef\xbc\x89"},
    {MessageKey::RestartToUpdate, Language::English, "Restart to Update ({version})"},
    {MessageKey::RestartToUpdate, Language::Vietnamese,
     "Kh\xe1\xbb\x9fi \xc4\x91\xe1\xbb\x99ng l\xe1\xba\xa1i \xc4\x91\xe1\xbb\x83 c\xe1\xba\xadp "
     "nh\xe1\xba\xadt ({version})"},
    {MessageKey::UpToDateTitle, Language::Japanese,
     "quorvel \xe3\x81\xaf\xe6\x9c\x80\xe6\x96\xb0\xe3\x81\xa7\xe3\x81\x99"},
    {MessageKey::UpToDateTitle, Language::English, "quorvel is up to date"},
    {MessageKey::UpToDateTitle, Language::Vietnamese,
     "quorvel \xc4\x91\xc3\xa3 l\xc3\xa0 b\xe1\xba\xa3n m\xe1\xbb\x9bi nh\xe1\xba\xa5t"},
    {MessageKey::UpToDateBody, Language::Japanese,
     "\xe3\x81\x8a\xe4\xbd\xbf\xe3\x81\x84\xe3\x81\xae\xe3\x83\x90\xe3\x83\xbc\xe3\x82\xb8\xe3\x83"
     "\xa7\xe3\x83\xb3 {version} "
     "\xe3\x81\x8c\xe6\x9c\x80\xe6\x96\xb0\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82"},
    {MessageKey::UpToDateBody, Language::English, "You have the latest version ({version})."},
    {MessageKey::UpToDateBody, Language::Vietnamese,
     "B\xe1\xba\xa1n \xc4\x91"
     "ang d\xc3\xb9ng phi\xc3\xaan b\xe1\xba\xa3n m\xe1\xbb\x9bi nh\xe1\xba\xa5t ({version})."},
    {MessageKey::UpdateCheckFailedTitle, Language::Japanese,
     "\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xe3\x82\x92\xe7\xa2"
     "\xba\xe8\xaa\x8d\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x81\xa7\xe3"
     "\x81\x97\xe3\x81\x9f"},
    {MessageKey::UpdateCheckFailedTitle, Language::English, "Couldn't check for updates"},
    {MessageKey::UpdateCheckFailedTitle, Language::Vietnamese,
     "Kh\xc3\xb4ng th\xe1\xbb\x83 ki\xe1\xbb\x83m tra b\xe1\xba\xa3n c\xe1\xba\xadp "
     "nh\xe1\xba\xadt"},
    {MessageKey::UpdateCheckFailedBody, Language::Japanese,
     "\xe3\x82\xa4\xe3\x83\xb3\xe3\x82\xbf\xe3\x83\xbc\xe3\x83\x8d\xe3\x83\x83\xe3\x83\x88\xe3\x81"
     "\xb8\xe3\x81\xae\xe6\x8e\xa5\xe7\xb6\x9a\xe3\x82\x92\xe7\xa2\xba\xe3\x81\x8b\xe3\x82\x81\xe3"
     "\x81\xa6\xe3\x80\x81\xe3\x82\x82\xe3\x81\x86\xe4\xb8\x80\xe5\xba\xa6\xe3\x81\x8a\xe8\xa9\xa6"
     "\xe3\x81\x97\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82"},
    {MessageKey::UpdateCheckFailedBody, Language::English,
     "Check your internet connection and try again."},
    {MessageKey::UpdateCheckFailedBody, Language::Vietnamese,
     "H\xc3\xa3y ki\xe1\xbb\x83m tra k\xe1\xba\xbft n\xe1\xbb\x91i internet r\xe1\xbb\x93i "
     "th\xe1\xbb\xad l\xe1\xba\xa1i."},
    {MessageKey::OpenDownloadPage, Language::Japanese,
     "\xe3\x83\x80\xe3\x82\xa6\xe3\x83\xb3\xe3\x83\xad\xe3\x83\xbc\xe3\x83\x89\xe3\x83\x9a\xe3\x83"
     "\xbc\xe3\x82\xb8\xe3\x82\x92\xe9\x96\x8b\xe3\x81\x8f"},
    {MessageKey::OpenDownloadPage, Language::English, "Open Download Page"},
    {MessageKey::OpenDownloadPage, Language::Vietnamese,
     "M\xe1\xbb\x9f trang t\xe1\xba\xa3i xu\xe1\xbb\x91ng"},
    {MessageKey::Close, Language::Japanese, "\xe9\x96\x89\xe3\x81\x98\xe3\x82\x8b"},
    {MessageKey::Close, Language::English, "Close"},
    {MessageKey::Close, Language::Vietnamese, "\xc4\x90\xc3\xb3ng"},
    {MessageKey::UpdatesWhereInstalledTitle, Language::Japanese,
     "\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xe3\x81\xaf"
     "\xe3\x82\xa4\xe3\x83\xb3\xe3\x82\xb9\xe3\x83\x88\xe3\x83\xbc\xe3\x83\xab\xe5\x85\x83"
     "\xe3\x81\x8b\xe3\x82\x89\xe5\xb1\x8a\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x99"},
    {MessageKey::UpdatesWhereInstalledTitle, Language::English,
     "Updates come from where quorvel was installed"},
    {MessageKey::UpdatesWhereInstalledTitle, Language::Vietnamese,
     "B\xe1\xba\xa3n c\xe1\xba\xadp nh\xe1\xba\xadt \xc4\x91\xe1\xba\xbfn t\xe1\xbb\xab n\xc6"
     "\xa1i \xc4\x91\xc3\xa3 c\xc3\xa0i \xc4\x91\xe1\xba\xb7t quorvel"},
    {MessageKey::UpdatesWhereInstalledBody, Language::Japanese,
     "\xe3\x81\x93\xe3\x81\xae quorvel\xef\xbc\x88{version}\xef\xbc\x89\xe3\x81\xaf\xe3\x82"
     "\xb7\xe3\x82\xb9\xe3\x83\x86\xe3\x83\xa0\xe3\x81\xbe\xe3\x81\x9f\xe3\x81\xaf\xe3\x83"
     "\x91\xe3\x83\x83\xe3\x82\xb1\xe3\x83\xbc\xe3\x82\xb8\xe3\x83\x9e\xe3\x83\x8d\xe3\x83"
     "\xbc\xe3\x82\xb8\xe3\x83\xa3\xe3\x83\xbc\xe3\x81\xa7\xe3\x82\xa4\xe3\x83\xb3\xe3\x82"
     "\xb9\xe3\x83\x88\xe3\x83\xbc\xe3\x83\xab\xe3\x81\x95\xe3\x82\x8c\xe3\x81\x9f\xe3\x81"
     "\x9f\xe3\x82\x81\xe3\x80\x81\xe8\x87\xaa\xe5\x88\x86\xe3\x81\xa7\xe3\x81\xaf\xe3\x82"
     "\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xe3\x81\x97\xe3\x81"
     "\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82\xe3\x82\xa4\xe3\x83\xb3\xe3\x82\xb9\xe3\x83"
     "\x88\xe3\x83\xbc\xe3\x83\xab\xe5\x85\x83\xe3\x81\x8b\xe3\x82\x89\xe3\x82\xa2\xe3\x83"
     "\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xe3\x81\x97\xe3\x81\xa6\xe3\x81"
     "\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82"},
    {MessageKey::UpdatesWhereInstalledBody, Language::English,
     "This copy of quorvel ({version}) was installed by your system or package manager, so"
     " it does not update itself. Get updates from there."},
    {MessageKey::UpdatesWhereInstalledBody, Language::Vietnamese,
     "B\xe1\xba\xa3n quorvel n\xc3\xa0y ({version}) \xc4\x91\xc6\xb0\xe1\xbb\xa3"
     "c c\xc3\xa0i \xc4\x91\xe1\xba\xb7t b\xe1\xbb\x9fi h\xe1\xbb\x87 th\xe1\xbb\x91ng ho\xe1"
     "\xba\xb7"
     "c tr\xc3\xacnh qu\xe1\xba\xa3n l\xc3\xbd g\xc3\xb3i n\xc3\xaan kh\xc3\xb4ng t\xe1\xbb"
     "\xb1 c\xe1\xba\xadp nh\xe1\xba\xadt. H\xc3\xa3y c\xe1\xba\xadp nh\xe1\xba\xadt t\xe1"
     "\xbb\xab n\xc6\xa1i \xc4\x91\xc3\xb3."},
    {MessageKey::OpenAtLogin, Language::Japanese,
     "\xe3\x83\xad\xe3\x82\xb0\xe3\x82\xa4\xe3\x83\xb3\xe6\x99\x82\xe3\x81\xab\xe8\xb5\xb7\xe5\x8b"
     "\x95"},
    {MessageKey::OpenAtLogin, Language::English, "Open at Login"},
    {MessageKey::OpenAtLogin, Language::Vietnamese,
     "M\xe1\xbb\x9f khi \xc4\x91\xc4\x83ng nh\xe1\xba\xadp"},
    {MessageKey::StillRunningTitle, Language::Japanese,
     "quorvel \xe3\x81\xaf\xe5\x8b\x95\xe4\xbd\x9c\xe4\xb8\xad\xe3\x81\xa7\xe3\x81\x99"},
    {MessageKey::StillRunningTitle, Language::English, "quorvel is still running"},
    {MessageKey::StillRunningTitle, Language::Vietnamese,
     "quorvel v\xe1\xba\xabn \xc4\x91"
     "ang ch\xe1\xba\xa1y"},
    {MessageKey::StillRunningBody, Language::Japanese,
     "Ctrl+Shift+Space "
     "\xe3\x81\xa7\xe3\x81\x84\xe3\x81\xa4\xe3\x81\xa7\xe3\x82\x82\xe3\x82\xbf\xe3\x82\xb9\xe3\x82"
     "\xaf\xe3\x82\x92\xe8\xbf\xbd\xe5\x8a\xa0\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x99\xe3"
     "\x80\x82\xe7\xb5\x82\xe4\xba\x86\xe3\x81\xaf\xe9\x80\x9a\xe7\x9f\xa5\xe9\xa0\x98\xe5\x9f\x9f"
     "\xe3\x81\xae\xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xb3\xe3\x83\xb3\xe3\x82\x92\xe5\x8f\xb3\xe3\x82"
     "\xaf\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x81\x97\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0\xe3"
     "\x81\x95\xe3\x81\x84\xe3\x80\x82"},
    {MessageKey::StillRunningBody, Language::English,
     "Press Ctrl+Shift+Space to add a task anytime. To quit, right-click the icon in the system "
     "tray."},
    {MessageKey::StillRunningBody, Language::Vietnamese,
     "Nh\xe1\xba\xa5n Ctrl+Shift+Space \xc4\x91\xe1\xbb\x83 th\xc3\xaam c\xc3\xb4ng vi\xe1\xbb\x87"
     "c b\xe1\xba\xa5t c\xe1\xbb\xa9 l\xc3\xba"
     "c n\xc3\xa0o. \xc4\x90\xe1\xbb\x83 tho\xc3\xa1t, nh\xe1\xba\xa5p chu\xe1\xbb\x99t "
     "ph\xe1\xba\xa3i v\xc3\xa0o bi\xe1\xbb\x83u t\xc6\xb0\xe1\xbb\xa3ng trong khay h\xe1\xbb\x87 "
     "th\xe1\xbb\x91ng."},
    {MessageKey::Quit, Language::Japanese, "\xe7\xb5\x82\xe4\xba\x86"},
    {MessageKey::Quit, Language::English, "Quit"},
    {MessageKey::Quit, Language::Vietnamese, "Tho\xc3\xa1t"},
    {MessageKey::OfflineUnreachable, Language::Japanese,
     "\xe3\x81\x84\xe3\x81\xbe\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x93\xe3\x82\xb9\xe3\x81\xab\xe6\x8e"
     "\xa5\xe7\xb6\x9a\xe3\x81\xa7\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82\xe6"
     "\x8e\xa5\xe7\xb6\x9a\xe3\x81\x8c\xe6\x88\xbb\xe3\x82\x8b\xe3\x81\xa8\xe8\x87\xaa\xe5\x8b\x95"
     "\xe3\x81\xa7\xe3\x81\xa4\xe3\x81\xaa\xe3\x81\x8e\xe7\x9b\xb4\xe3\x81\x97\xe3\x81\xbe\xe3\x81"
     "\x99\xe3\x80\x82"},
    {MessageKey::OfflineUnreachable, Language::English,
     "quorvel can't reach the service right now. It will reconnect by itself."},
    {MessageKey::OfflineUnreachable, Language::Vietnamese,
     "Hi\xe1\xbb\x87n kh\xc3\xb4ng th\xe1\xbb\x83 k\xe1\xba\xbft n\xe1\xbb\x91i t\xe1\xbb\x9bi "
     "d\xe1\xbb\x8b"
     "ch v\xe1\xbb\xa5. quorvel s\xe1\xba\xbd t\xe1\xbb\xb1 k\xe1\xba\xbft n\xe1\xbb\x91i "
     "l\xe1\xba\xa1i."},
    {MessageKey::OfflineNotPrivate, Language::Japanese,
     "\xe3\x81\x93\xe3\x81\xae\xe6\x8e\xa5\xe7\xb6\x9a\xe3\x81\xa7\xe3\x81\xaf\xe3\x83\x97\xe3\x83"
     "\xa9\xe3\x82\xa4\xe3\x83\x90\xe3\x82\xb7\xe3\x83\xbc\xe3\x81\x8c\xe4\xbf\x9d\xe8\xad\xb7\xe3"
     "\x81\x95\xe3\x82\x8c\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82quorvel "
     "\xe3\x81\xaf\xe3\x81\x93\xe3\x81\xae\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8\xe3\x82\x92\xe9\x96"
     "\x8b\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x80\x82"},
    {MessageKey::OfflineNotPrivate, Language::English,
     "This connection is not private, so quorvel won't open the page."},
    {MessageKey::OfflineNotPrivate, Language::Vietnamese,
     "K\xe1\xba\xbft n\xe1\xbb\x91i n\xc3\xa0y kh\xc3\xb4ng ph\xe1\xba\xa3i l\xc3\xa0 "
     "k\xe1\xba\xbft n\xe1\xbb\x91i ri\xc3\xaang t\xc6\xb0, n\xc3\xaan quorvel s\xe1\xba\xbd "
     "kh\xc3\xb4ng m\xe1\xbb\x9f trang."},
    {MessageKey::OfflineKeepsEnding, Language::Japanese,
     "\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8\xe3\x81\x8c\xe4\xbd\x95\xe5\xba\xa6\xe3\x82\x82\xe6\xad"
     "\xa2\xe3\x81\xbe\xe3\x81\xa3\xe3\x81\x9f\xe3\x81\x9f\xe3\x82\x81\xe3\x80\x81\xe8\xa1\xa8\xe7"
     "\xa4\xba\xe3\x82\x92\xe4\xb8\xad\xe6\x96\xad\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f"
     "\xe3\x80\x82"},
    {MessageKey::OfflineKeepsEnding, Language::English,
     "The page stopped working several times, so quorvel paused it."},
    {MessageKey::OfflineKeepsEnding, Language::Vietnamese,
     "Trang \xc4\x91\xc3\xa3 ng\xe1\xbb\xabng ho\xe1\xba\xa1t \xc4\x91\xe1\xbb\x99ng "
     "nhi\xe1\xbb\x81u l\xe1\xba\xa7n n\xc3\xaan quorvel \xc4\x91\xc3\xa3 t\xe1\xba\xa1m "
     "d\xe1\xbb\xabng."},
    {MessageKey::TryAgain, Language::Japanese, "\xe5\x86\x8d\xe8\xa9\xa6\xe8\xa1\x8c"},
    {MessageKey::TryAgain, Language::English, "Try again"},
    {MessageKey::TryAgain, Language::Vietnamese, "Th\xe1\xbb\xad l\xe1\xba\xa1i"},
    {MessageKey::AddTaskShortcutDescription, Language::Japanese,
     "\xe3\x82\xaf\xe3\x82\xa4\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xad\xe3\x83\xa3\xe3\x83\x97\xe3\x83"
     "\x81\xe3\x83\xa3\xe3\x81\xa7\xe3\x82\xbf\xe3\x82\xb9\xe3\x82\xaf\xe3\x82\x92\xe8\xbf\xbd\xe5"
     "\x8a\xa0"},
    {MessageKey::AddTaskShortcutDescription, Language::English, "Add a task with quick capture"},
    {MessageKey::AddTaskShortcutDescription, Language::Vietnamese,
     "Th\xc3\xaam c\xc3\xb4ng vi\xe1\xbb\x87"
     "c b\xe1\xba\xb1ng ghi nhanh"},
    {MessageKey::TaskPreviewShortcutDescription, Language::Japanese,
     "\xe3\x82\xbf\xe3\x82\xb9\xe3\x82\xaf\xe3\x81\xae\xe3\x83\x97\xe3\x83\xac\xe3\x83\x93\xe3\x83"
     "\xa5\xe3\x83\xbc\xe3\x82\x92\xe8\xa1\xa8\xe7\xa4\xba"},
    {MessageKey::TaskPreviewShortcutDescription, Language::English, "Show the task preview"},
    {MessageKey::TaskPreviewShortcutDescription, Language::Vietnamese,
     "Hi\xe1\xbb\x87n b\xe1\xba\xa3n xem tr\xc6\xb0\xe1\xbb\x9b"
     "c c\xc3\xb4ng vi\xe1\xbb\x87"
     "c"},
    {MessageKey::OpenLinkInBrowser, Language::Japanese, "\xe3\x83\x96\xe3\x83\xa9\xe3\x82\xa6\xe3\x82\xb6\xe3\x81\xa7\xe3\x83\xaa\xe3\x83\xb3\xe3\x82\xaf\xe3\x82\x92\xe9\x96\x8b\xe3\x81\x8f"},
    {MessageKey::OpenLinkInBrowser, Language::English, "Open Link in Browser"},
    {MessageKey::OpenLinkInBrowser, Language::Vietnamese, "M\xe1\xbb\x9f li\xc3\xaan k\xe1\xba\xbft trong tr\xc3\xacnh duy\xe1\xbb\x87t"},
    {MessageKey::FindInPage, Language::Japanese, "\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8\xe5\x86\x85\xe3\x82\x92\xe6\xa4\x9c\xe7\xb4\xa2"},
    {MessageKey::FindInPage, Language::English, "Find in page"},
    {MessageKey::FindInPage, Language::Vietnamese, "T\xc3\xacm trong trang"},
    {MessageKey::FindOneMatch, Language::Japanese, "1 \xe4\xbb\xb6"},
    {MessageKey::FindOneMatch, Language::English, "1 match"},
    {MessageKey::FindOneMatch, Language::Vietnamese, "1 k\xe1\xba\xbft qu\xe1\xba\xa3"},
    {MessageKey::FindMatches, Language::Japanese, "{count} \xe4\xbb\xb6"},
    {MessageKey::FindMatches, Language::English, "{count} matches"},
    {MessageKey::FindMatches, Language::Vietnamese, "{count} k\xe1\xba\xbft qu\xe1\xba\xa3"},
    {MessageKey::FindNoMatches, Language::Japanese, "\xe8\xa6\x8b\xe3\x81\xa4\xe3\x81\x8b\xe3\x82\x8a\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93"},
    {MessageKey::FindNoMatches, Language::English, "No matches"},
    {MessageKey::FindNoMatches, Language::Vietnamese, "Kh\xc3\xb4ng t\xc3\xacm th\xe1\xba\xa5y"},
    {MessageKey::FindPrevious, Language::Japanese, "\xe5\x89\x8d\xe3\x81\xb8"},
    {MessageKey::FindPrevious, Language::English, "Previous"},
    {MessageKey::FindPrevious, Language::Vietnamese, "Tr\xc6\xb0\xe1\xbb\x9b" "c"},
    {MessageKey::FindNext, Language::Japanese, "\xe6\xac\xa1\xe3\x81\xb8"},
    {MessageKey::FindNext, Language::English, "Next"},
    {MessageKey::FindNext, Language::Vietnamese, "Ti\xe1\xba\xbfp"},
    {MessageKey::TrayWebSandboxOff, Language::Japanese,
     "\xe3\x82\xa6\xe3\x82\xa7\xe3\x83\x96\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb8\xe3\x81\x8c"
     "\xe3\x82\xb5\xe3\x83\xb3\xe3\x83\x89\xe3\x83\x9c\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9"
     "\xe3\x81\xaa\xe3\x81\x97\xe3\x81\xa7\xe5\x8b\x95\xe3\x81\x84\xe3\x81\xa6\xe3\x81\x84"
     "\xe3\x82\x8b\xe3\x81\x9f\xe3\x82\x81\xe3\x80\x81\xe3\x81\xbb\xe3\x81\x8b\xe3\x81\xae"
     "\xe3\x82\xb5\xe3\x82\xa4\xe3\x83\x88\xe3\x81\xaf\xe3\x83\x96\xe3\x83\xa9\xe3\x82\xa6"
     "\xe3\x82\xb6\xe3\x81\xa7\xe9\x96\x8b\xe3\x81\x8d\xe3\x81\xbe\xe3\x81\x99"},
    {MessageKey::TrayWebSandboxOff, Language::English,
     "Web pages run without their sandbox, so other sites open in your browser"},
    {MessageKey::TrayWebSandboxOff, Language::Vietnamese,
     "Trang web \xc4\x91"
     "ang ch\xe1\xba\xa1y kh\xc3\xb4ng c\xc3\xb3 h\xe1\xbb\x99p c\xc3\xa1t b\xe1\xba\xa3"
     "o v\xe1\xbb\x87, n\xc3\xaan c\xc3\xa1"
     "c trang kh\xc3\xa1"
     "c s\xe1\xba\xbd m\xe1\xbb\x9f trong tr\xc3\xacnh duy\xe1\xbb\x87t"},
};

// Compares whole texts, so a changed space, accent or full stop in the catalog fails here. A
// wanted change of wording has to be made in kGolden too, and typed anew: copying the catalog's
// literal would let a typing error pass on both sides.
TEST(Catalog, EveryTextByteForByte) {
  // 35 keys in 3 languages make 105 rows. The count needs its own check because the loop below
  // looks only at the rows that are there and would pass with one missing.
  ASSERT_EQ(std::size(kGolden), 105u);
  // Collects the key and language of each row; a set keeps a repeated pair only once, which is
  // what the last check relies on.
  std::set<std::pair<int, int>> seen;
  for (const auto& golden : kGolden) {
    seen.emplace(static_cast<int>(golden.key), static_cast<int>(golden.language));
    // text_in returns the text with {version} and {count} unfilled, so the rows hold the
    // placeholders as well, and a translation that loses or misspells one fails here. EXPECT lets
    // the loop go on, so one run lists all the texts that differ.
    EXPECT_EQ(text_in(golden.language, golden.key), std::string_view(golden.utf8))
        << "key " << static_cast<int>(golden.key) << " language "
        << static_cast<int>(golden.language);
  }
  // The number of rows alone does not prove this: with the English row of Quit pasted twice and
  // the Vietnamese one left out there are still 105 rows, but only 104 pairs.
  EXPECT_EQ(seen.size(), 105u) << "every key and language exactly once";
}

// These texts are in kGolden too. Here a failure points to the typographic rule that was broken,
// where a difference between two long runs of bytes is hard to read. The bytes ef bc 88 and ef bc
// 89 around {version} are the full-width parentheses; the English and Vietnamese texts use the
// ASCII ones.
TEST(Catalog, TypographyOfTheTexts) {
  // Full-width parentheses in Japanese, one U+2026 at the end of the checking texts.
  EXPECT_EQ(text_in(Language::Japanese, MessageKey::RestartToUpdate),
            "\xe5\x86\x8d\xe8\xb5\xb7\xe5\x8b\x95\xe3\x81\x97\xe3\x81\xa6\xe3\x82\xa2\xe3\x83\x83"
            "\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83\x88\xef\xbc\x88{version}\xef\xbc\x89");
  // The three languages end this text in the same character; a language added later has to be put
  // into this list by hand.
  for (auto language : {Language::Japanese, Language::English, Language::Vietnamese}) {
    const auto text = text_in(language, MessageKey::CheckingForUpdates);
    // The bytes e2 80 a6 are U+2026 in UTF-8, one character of three bytes.
    EXPECT_TRUE(text.ends_with("\xe2\x80\xa6")) << text;
    // Three ASCII dots look almost the same on screen. With them both checks fail, and this one
    // tells that the dots are the cause rather than an ending left out.
    EXPECT_FALSE(text.ends_with("...")) << text;
  }
  // The Japanese sentence keeps an ASCII space on both sides of the placeholder, so a version such
  // as 1.2.3 stands apart from the characters around it; in the restart text the parentheses do
  // that. The spaces are part of the pattern, so find gives npos if either is lost.
  EXPECT_NE(text_in(Language::Japanese, MessageKey::UpToDateBody).find(" {version} "),
            std::string_view::npos);
}

// A preferred language list and the Quit text it has to produce. Quit works as the probe because
// its three texts differ, so the text alone shows which language was chosen.
struct ListCase {
  std::vector<std::string> names;  // as the platform's preferred language list gives them
  // One of the kQuit constants below, which point to literals and so stay valid as long as the
  // program runs.
  const char* quit;
};

// Its cases run as Lists/LocalizedText, apart from the plain test LocalizedText.IsNotCached at the
// end. That is why the two can share the name: GoogleTest does not allow tests of one suite to
// have different fixture classes.
class LocalizedText : public ::testing::TestWithParam<ListCase> {};

// localized_text asks the system facts at every call; the platforms' own tests cover how they
// read the user's settings into the list.
TEST_P(LocalizedText, FollowsThePreferredLanguageList) {
  testing::FakeSystemFacts system;
  system.languages = GetParam().names;
  EXPECT_EQ(localized_text(system, MessageKey::Quit), std::string_view(GetParam().quit));
}

// The same bytes as the three Quit rows in kGolden; a change of that text has to be made in both
// places.
constexpr const char* kQuitJa = "\xe7\xb5\x82\xe4\xba\x86";
constexpr const char* kQuitEn = "Quit";
constexpr const char* kQuitVi = "Tho\xc3\xa1t";

// A smaller set than for language_from_names, showing that localized_text follows the same rules
// when the list comes from the system. de_DE before en_US gives Japanese, and en-GB before de
// gives English. Names come with an underscore and with a dash, and both are read alike. The empty
// list is a system that names no language; it still gets a text, the Japanese one.
INSTANTIATE_TEST_SUITE_P(
    Lists, LocalizedText,
    ::testing::Values(ListCase{{"en_US"}, kQuitEn}, ListCase{{"vi_VN"}, kQuitVi},
                      ListCase{{"ja_JP"}, kQuitJa}, ListCase{{}, kQuitJa},
                      ListCase{{"fr_FR"}, kQuitJa}, ListCase{{"de_DE", "en_US"}, kQuitJa},
                      ListCase{{"en-GB", "de"}, kQuitEn}, ListCase{{"VI"}, kQuitVi}));

// One fake serves two calls and its list changes in between, as when the user changes the language
// while the application runs. If localized_text kept the language, or the text of a key, from the
// first call, the second would return Close again. Both calls use the same key for that reason:
// with two different keys a kept text would go unnoticed.
TEST(LocalizedText, IsNotCached) {
  testing::FakeSystemFacts system;
  system.languages = {"en_US"};
  EXPECT_EQ(localized_text(system, MessageKey::Close), "Close");
  // Replaces the whole list, so en_US is gone and not merely moved to second place.
  system.languages = {"vi_VN"};
  // The same bytes as the Vietnamese row of Close in kGolden.
  EXPECT_EQ(localized_text(system, MessageKey::Close), "\xc4\x90\xc3\xb3ng");
}

}  // namespace
}  // namespace quorvel
