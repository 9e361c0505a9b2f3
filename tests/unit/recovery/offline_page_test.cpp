// The offline page and the empty page a window shows in place of its service page.
#include "recovery/offline_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_shell.h"

namespace quorvel::recovery {
namespace {

using testing::expand;
using testing::parse_url;

// ---------------------------------------------------------------- the offline page

TEST(OfflinePage, LogoSentenceAndALinkToTheIntendedAddressNoScript) {
  // The quotes and the ampersand test two steps: parsing turns each quote into %22, and the page
  // writes the ampersand as &amp; in the attribute.
  const auto address = parse_url(expand("{S}/me/tasks?new=1&intent=\"x\""));
  const std::string html =
      offline_page_html(Language::English, OfflineReason::Unreachable, address);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find(text_in(Language::English, MessageKey::OfflineUnreachable)),
            std::string::npos);
  EXPECT_NE(html.find(">Try again</a>"), std::string::npos);
  // The address is escaped for the attribute; the page cannot be broken out of.
  EXPECT_NE(html.find("href=\"" + expand("{S}") + "/me/tasks?new=1&amp;intent=%22x%22\""),
            std::string::npos)
      << html.substr(0, 200);
  // The logo travels inside the page as a data URL, because the page has to show it while the
  // service cannot be reached.
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Double braces would be a template placeholder that was not replaced.
  EXPECT_EQ(html.find("{{"), std::string::npos) << "every placeholder filled";
  EXPECT_NE(html.find("prefers-color-scheme: dark"), std::string::npos);
}

TEST(OfflinePage, SentencePerReasonAndLanguage) {
  const auto address = parse_url(expand("{S}/me"));
  // Each reason has a sentence of its own. With the three languages below this gives nine pages,
  // so a reason wired to the wrong sentence or a language without its tag shows up.
  const std::vector<std::pair<OfflineReason, MessageKey>> reasons = {
      {OfflineReason::Unreachable, MessageKey::OfflineUnreachable},
      {OfflineReason::NotPrivate, MessageKey::OfflineNotPrivate},
      {OfflineReason::KeepsEnding, MessageKey::OfflineKeepsEnding},
  };
  const std::vector<std::pair<Language, std::string>> languages = {
      {Language::Japanese, "ja"}, {Language::English, "en"}, {Language::Vietnamese, "vi"}};
  for (const auto& [reason, key] : reasons) {
    for (const auto& [language, tag] : languages) {
      const std::string html = offline_page_html(language, reason, address);
      EXPECT_NE(html.find("lang=\"" + tag + "\""), std::string::npos);
      // The message is searched for exactly as text_in returns it, so it has to reach the page
      // unchanged. The tag in the output names the language that failed.
      EXPECT_NE(html.find(text_in(language, key)), std::string::npos) << tag;
      EXPECT_NE(html.find(text_in(language, MessageKey::TryAgain)), std::string::npos) << tag;
    }
  }
}

}  // namespace
}  // namespace quorvel::recovery
