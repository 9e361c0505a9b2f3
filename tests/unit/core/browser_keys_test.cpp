// What a window offers of a browser tab: the key table per kind of window, the zoom steps, the
// spelling dictionaries for the user's languages and the context menu's items.
#include "core/browser_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"

namespace quorvel {
namespace {

using shell::WindowKind;
using A = BrowserAction;

// One key press and what it must do. The name becomes part of the test's name, so it has to stay
// unique even after characters other than letters and digits are turned into underscores.
struct KeyCase {
  const char* name;
  KeyStroke press;
  // Whether the find bar is open. In the rows below only plain Escape depends on it: CloseFind
  // with the bar open, nothing without.
  bool find_open;
  std::optional<A> content;    // in the main window (and other content windows)
  std::optional<A> auxiliary;  // capture, preview, notification
};

// An empty action means the window does not take the key. Modifiers have to match exactly: Control
// with Minus zooms out, but Control and Alt with Minus does nothing. Shift is tolerated with Plus,
// where some layouts need it to type the sign, while with G, R and F3 it picks another action.
// Only the zoom rows have an action for auxiliary windows.
const KeyCase kKeys[] = {
    // zoom, in every window that shows the service
    {"ctrl plus", {Key::Plus, Control}, false, A::ZoomIn, A::ZoomIn},
    {"ctrl shift plus (US layout)", {Key::Plus, Control | Shift}, false, A::ZoomIn, A::ZoomIn},
    {"ctrl equal", {Key::Equal, Control}, false, A::ZoomIn, A::ZoomIn},
    {"ctrl minus", {Key::Minus, Control}, false, A::ZoomOut, A::ZoomOut},
    {"ctrl 0", {Key::Digit0, Control}, false, A::ZoomReset, A::ZoomReset},
    {"plus alone types", {Key::Plus, NoModifier}, false, std::nullopt, std::nullopt},
    {"ctrl alt minus", {Key::Minus, Control | Alt}, false, std::nullopt, std::nullopt},
    {"super ctrl 0", {Key::Digit0, Control | Super}, false, std::nullopt, std::nullopt},
    // find, content windows only
    {"ctrl f", {Key::F, Control}, false, A::Find, std::nullopt},
    {"ctrl f with the bar open", {Key::F, Control}, true, A::Find, std::nullopt},
    {"f3", {Key::F3, NoModifier}, false, A::FindNext, std::nullopt},
    {"ctrl g", {Key::G, Control}, false, A::FindNext, std::nullopt},
    {"shift f3", {Key::F3, Shift}, false, A::FindPrevious, std::nullopt},
    {"ctrl shift g", {Key::G, Control | Shift}, false, A::FindPrevious, std::nullopt},
    {"escape closes an open bar", {Key::Escape, NoModifier}, true, A::CloseFind, std::nullopt},
    {"escape without a bar is the page's",
     {Key::Escape, NoModifier},
     false,
     std::nullopt,
     std::nullopt},
    {"shift escape", {Key::Escape, Shift}, true, std::nullopt, std::nullopt},
    {"f alone types", {Key::F, NoModifier}, false, std::nullopt, std::nullopt},
    {"ctrl alt f", {Key::F, Control | Alt}, false, std::nullopt, std::nullopt},
    // reload and history
    {"ctrl r", {Key::R, Control}, false, A::Reload, std::nullopt},
    {"f5", {Key::F5, NoModifier}, false, A::Reload, std::nullopt},
    {"ctrl shift r", {Key::R, Control | Shift}, false, A::ReloadBypassingCache, std::nullopt},
    {"ctrl f5", {Key::F5, Control}, false, A::ReloadBypassingCache, std::nullopt},
    {"alt left", {Key::Left, Alt}, false, A::Back, std::nullopt},
    {"alt right", {Key::Right, Alt}, false, A::Forward, std::nullopt},
    {"left alone moves the caret", {Key::Left, NoModifier}, false, std::nullopt, std::nullopt},
    {"ctrl left moves by words", {Key::Left, Control}, false, std::nullopt, std::nullopt},
    {"alt shift left", {Key::Left, Alt | Shift}, false, std::nullopt, std::nullopt},
    // print
    {"ctrl p", {Key::P, Control}, false, A::Print, std::nullopt},
    {"ctrl shift p", {Key::P, Control | Shift}, false, std::nullopt, std::nullopt},
    {"another key", {Key::Other, Control}, false, std::nullopt, std::nullopt},
};

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, ActionPerKindOfWindow) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(browser_action(WindowKind::Content, c.press, c.find_open), c.content);
  EXPECT_EQ(browser_action(WindowKind::Auxiliary, c.press, c.find_open), c.auxiliary);
  // The splash is the application's own page: no key means anything there.
  EXPECT_EQ(browser_action(WindowKind::Splash, c.press, c.find_open), std::nullopt);
}

// Names each case after its row, as in Keys/KeyTable.ActionPerKindOfWindow/ctrl_f. GoogleTest
// accepts only letters, digits and underscores there and refuses duplicates, so "ctrl shift plus
// (US layout)" becomes ctrl_shift_plus__US_layout_.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, testing::ValuesIn(kKeys),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The parameterized cases run under Keys/KeyTable and this plain test under KeyTable, so the
// filter KeyTable.* finds this one alone. Unlike the Plus key with Control, the wheel does not
// tolerate Shift as a second modifier.
TEST(KeyTable, WheelZoomsWithControlAloneOutsideTheSplash) {
  struct Case {
    WindowKind kind;
    WheelDirection direction;
    unsigned modifiers;
    std::optional<A> action;
  };
  const Case cases[] = {
      {WindowKind::Content, WheelDirection::Up, Control, A::ZoomIn},
      {WindowKind::Content, WheelDirection::Down, Control, A::ZoomOut},
      {WindowKind::Auxiliary, WheelDirection::Up, Control, A::ZoomIn},
      {WindowKind::Content, WheelDirection::Up, NoModifier, std::nullopt},
      {WindowKind::Content, WheelDirection::Up, Control | Shift, std::nullopt},
      {WindowKind::Splash, WheelDirection::Up, Control, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wheel_action(c.kind, c.direction, c.modifiers), c.action)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.direction) << " " << c.modifiers;
}

TEST(Zoom, StepsAreTheBrowsersFrom25To500Percent) {
  const auto steps = zoom_steps();
  // Stops here on an empty list, since front and back below need an element.
  ASSERT_FALSE(steps.empty());
  EXPECT_DOUBLE_EQ(steps.front(), 0.25);
  EXPECT_DOUBLE_EQ(steps.back(), 5.0);
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_NE(std::find(steps.begin(), steps.end(), 1.0), steps.end());
  // Up from 100 % visits every step once and stops at the top; down comes back the same way.
  double level = 1.0;
  std::vector<double> up{level};
  // The bound ends the loop even if next_zoom never settles.
  for (int i = 0; i < 40; ++i) {
    level = next_zoom(level, A::ZoomIn);
    // At the top next_zoom gives back the level it was given, so an unchanged level means the walk
    // is over, and it is not recorded twice.
    if (level == up.back()) break;
    up.push_back(level);
  }
  // Vectors are compared with exact equality, so next_zoom has to return the very values of
  // zoom_steps, not results computed from a factor, and must neither skip nor repeat one.
  EXPECT_EQ(up, std::vector<double>(std::find(steps.begin(), steps.end(), 1.0), steps.end()));
  EXPECT_DOUBLE_EQ(next_zoom(5.0, A::ZoomIn), 5.0);
  EXPECT_DOUBLE_EQ(next_zoom(0.25, A::ZoomOut), 0.25);
}

TEST(Zoom, NextStepFromAnyLevel) {
  struct Case {
    double current;
    A action;
    double next;
  };
  const Case cases[] = {
      {1.0, A::ZoomIn, 1.1},
      {1.0, A::ZoomOut, 0.9},
      {1.1, A::ZoomOut, 1.0},
      {1.25, A::ZoomIn, 1.5},
      {0.33, A::ZoomOut, 0.25},
      {0.5, A::ZoomOut, 0.33},
      {4.0, A::ZoomIn, 5.0},
      {2.5, A::ZoomReset, 1.0},
      {0.25, A::ZoomReset, 1.0},
      // Between steps: the next step in that direction.
      {1.3, A::ZoomIn, 1.5},
      {1.3, A::ZoomOut, 1.25},
      // Read back from an engine a little off the step: still that step.
      {1.0999, A::ZoomIn, 1.25},
      {1.1001, A::ZoomOut, 1.0},
      // Beyond the ends, or nonsense: back into the range.
      {9.0, A::ZoomOut, 5.0},
      {0.1, A::ZoomIn, 0.25},
      {0.0, A::ZoomIn, 1.0},
      {-2.0, A::ZoomOut, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(next_zoom(c.current, c.action), c.next)
        << c.current << " action " << static_cast<int>(c.action);
}

// Zero and one have wordings of their own, so English says "No matches" and "1 match"; the other
// counts put the number into the text as plain digits, so 1000 has no separator.
TEST(FindBar, MatchCountInEachLanguage) {
  struct Case {
    Language language;
    unsigned matches;
    std::string text;
  };
  const Case cases[] = {
      {Language::English, 0, "No matches"},
      {Language::English, 1, "1 match"},
      {Language::English, 3, "3 matches"},
      {Language::English, 1000, "1000 matches"},
      {Language::Japanese, 2, "2 \xe4\xbb\xb6"},
      {Language::Vietnamese, 12, "12 k\xe1\xba\xbft qu\xe1\xba\xa3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_match_text(c.language, c.matches), c.text) << c.matches;
}

// Each preferred language is tried in order: first its own country, then the usual country of the
// language, then another installed one. So en_NZ gives en_US, although en_AU comes earlier in the
// list. With only en_GB and en_AU installed, en gives en_AU, the first by name and not by
// position. A language that finds nothing, such as ja, is skipped without ending the search.
TEST(Spelling, DictionariesForTheUsersLanguages) {
  struct Case {
    const char* name;
    // Names as a system may write them: with dash or underscore, with a lower-case country, with
    // or without a codeset, so pt-PT.UTF-8 has to find pt_PT.
    std::vector<std::string> preferred;
    std::vector<std::string> installed;
    // In the order of the preferred languages, each dictionary once: en_US, en, en_US gives a
    // single en_US.
    std::vector<std::string> chosen;
  };
  const std::vector<std::string> common = {"de_AT", "de_DE", "en_AU", "en_GB", "en_US",
                                           "fr_FR", "pt_BR", "pt_PT", "vi_VN"};
  const Case cases[] = {
      {"exact name", {"en_GB"}, common, {"en_GB"}},
      {"exact name, dash and codeset", {"pt-PT.UTF-8"}, common, {"pt_PT"}},
      {"lower case country", {"de_at"}, common, {"de_AT"}},
      {"bare language: its usual country", {"en"}, common, {"en_US"}},
      {"bare language: its own code as country", {"de"}, common, {"de_DE"}},
      {"bare portuguese", {"pt"}, common, {"pt_BR"}},
      {"country not installed: the language's usual one", {"en_NZ"}, common, {"en_US"}},
      {"only another country installed", {"en"}, {"en_GB", "en_AU"}, {"en_AU"}},
      {"dictionary named by the language alone", {"eo"}, {"eo", "en_US"}, {"eo"}},
      {"several languages in order", {"vi", "en_GB", "fr"}, common, {"vi_VN", "en_GB", "fr_FR"}},
      {"no duplicates", {"en_US", "en", "en_US"}, common, {"en_US"}},
      {"no dictionary for japanese", {"ja", "en"}, common, {"en_US"}},
      {"nothing installed", {"en"}, {}, {}},
      {"the C locale", {"C", "POSIX"}, common, {}},
      {"no languages", {}, common, {}},
      {"a prefix is no language", {"e"}, common, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spelling_languages(c.preferred, c.installed), c.chosen) << c.name;
}

// Pass only text that parses: the address is taken out right after the check. The check is an
// EXPECT because GoogleTest's ASSERT macros work only in functions that return void.
url::Url parsed(const std::string& text) {
  auto address = url::parse(text);
  EXPECT_TRUE(address.has_value()) << text;
  return *address;
}

TEST(ContextMenu, EveryItemWorksOrIsNotThere) {
  // Taken from the build configuration, so service_link belongs to the service whatever origin the
  // build names.
  const std::string service(build::service_origin);
  const MenuContext plain{WindowKind::Content, std::nullopt};
  const MenuContext service_link{WindowKind::Content, parsed(service + "/files/report.txt")};
  const MenuContext other_link{WindowKind::Content, parsed("https://other.test/page")};
  // The same address as other_link in another kind of window, so a different answer can come only
  // from the window.
  const MenuContext aux_other_link{WindowKind::Auxiliary, parsed("https://other.test/page")};
  const MenuContext aux{WindowKind::Auxiliary, std::nullopt};
  const MenuContext splash{WindowKind::Splash, std::nullopt};
  struct Case {
    MenuItem item;
    const MenuContext& context;
    bool kept;
  };
  // Several rows come in pairs that differ only in the context: DownloadLinkedFile is kept for
  // service_link and dropped for other_link, Reload is kept for plain and dropped for aux. A new
  // item whose answer depends on the context needs both sides here.
  const Case cases[] = {
      // editing, the clipboard and spelling wherever the service is shown
      {MenuItem::Copy, plain, true},
      {MenuItem::Cut, aux, true},
      {MenuItem::Paste, aux, true},
      {MenuItem::SelectAll, plain, true},
      {MenuItem::SpellingGuess, plain, true},
      {MenuItem::SpellingGuess, aux, true},
      {MenuItem::NoGuessesFound, plain, true},
      {MenuItem::IgnoreSpelling, plain, true},
      {MenuItem::LearnSpelling, plain, true},
      {MenuItem::CopyLinkAddress, other_link, true},
      {MenuItem::CopyImage, plain, true},
      {MenuItem::Copy, splash, false},
      // page navigation: content windows
      {MenuItem::Reload, plain, true},
      {MenuItem::Back, plain, true},
      {MenuItem::Forward, plain, true},
      {MenuItem::Stop, plain, true},
      {MenuItem::Reload, aux, false},
      {MenuItem::Back, aux, false},
      // the download rule saves linked files of the service only
      {MenuItem::DownloadLinkedFile, service_link, true},
      {MenuItem::DownloadLinkedFile, other_link, false},
      {MenuItem::DownloadLinkedFile, plain, false},
      {MenuItem::DownloadLinkedFile, aux, false},
      // new in-app windows, refused downloads and the inspector never
      {MenuItem::OpenLink, service_link, false},
      {MenuItem::OpenLink, other_link, false},
      {MenuItem::OpenLinkInNewWindow, service_link, false},
      {MenuItem::OpenLinkInNewWindow, other_link, false},
      {MenuItem::OpenImageInNewWindow, plain, false},
      {MenuItem::DownloadImage, plain, false},
      {MenuItem::OpenMediaInNewWindow, plain, false},
      {MenuItem::DownloadMedia, plain, false},
      {MenuItem::InspectElement, plain, false},
      {MenuItem::Other, plain, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keep_menu_item(c.item, c.context), c.kept)
        << "item " << static_cast<int>(c.item) << " kind " << static_cast<int>(c.context.kind)
        << " link " << (c.context.link ? c.context.link->href() : "none");

  // The offer needs a content window and a link to another site over http or https.
  EXPECT_TRUE(offer_open_in_browser(other_link));
  EXPECT_TRUE(offer_open_in_browser({WindowKind::Content, parsed("http://other.test/")}));
  // A subdomain of the service is another site as well.
  EXPECT_TRUE(offer_open_in_browser({WindowKind::Content, parsed("https://a.localhost:47443/")}));
  // Each of these misses one condition: the link leads to the service, there is no link, the
  // window is auxiliary, or the scheme is neither http nor https.
  EXPECT_FALSE(offer_open_in_browser(service_link));
  EXPECT_FALSE(offer_open_in_browser(plain));
  EXPECT_FALSE(offer_open_in_browser(aux_other_link));
  EXPECT_FALSE(offer_open_in_browser({WindowKind::Content, parsed("mailto:a@example.com")}));
  EXPECT_FALSE(offer_open_in_browser({WindowKind::Content, parsed("javascript:alert(1)")}));
}

}  // namespace
}  // namespace quorvel
