// What assistive technologies are told of each window: a description that tells windows with
// the same title apart, in the user's language, and the splash's status script.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "app_test_support.h"
#include "core/catalog.h"
#include "fake_shell.h"
#include "windows/aux_windows.h"
#include "windows/main_window.h"

namespace quorvel {
namespace {

using testing::FakeApp;

struct LanguageCase {
  std::string name;  // the user's first language
  Language language;
};

class WindowDescriptions : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(WindowDescriptions, EachWindowSaysWhatItIs) {
  const auto& c = GetParam();
  FakeApp app;
  app.system.languages = {c.name};
  ASSERT_TRUE(build_splash_window(app.context));
  ASSERT_TRUE(build_main_window(app.context, Visibility::Hidden));
  ASSERT_TRUE(build_capture_window(app.context));
  ASSERT_TRUE(build_preview_window(app.context));
  ASSERT_TRUE(build_notify_window(app.context));
  // The quick composer with the task composer's title, the same as the quick capture's.
  switch_quick_composer(app.context, "/me/tasks?new=1", text_in(c.language, MessageKey::AddTask),
                        is_task_composer);
  const std::map<std::string, MessageKey> expected{
      {"splash", MessageKey::SplashStarting},
      {"main", MessageKey::MainWindowDescription},
      {"capture", MessageKey::CaptureWindowDescription},
      {"preview", MessageKey::PreviewWindowDescription},
      {"notify", MessageKey::NotifyWindowDescription},
      {"quick", MessageKey::QuickWindowDescription}};
  std::set<std::string> seen;
  for (const auto& [label, key] : expected) {
    ASSERT_TRUE(app.shell.has_window(label)) << label;
    const auto& settings = app.shell.window(label).settings;
    EXPECT_EQ(settings.accessible_description, text_in(c.language, key)) << label;
    EXPECT_FALSE(settings.accessible_description.empty()) << label;
    seen.insert(settings.accessible_description);
  }
  EXPECT_EQ(seen.size(), expected.size()) << "no two windows described alike";
  // The titles stay as they are: two pairs of windows share one.
  EXPECT_EQ(app.shell.window("capture").title, app.shell.window("quick").title);
  EXPECT_EQ(app.shell.window("splash").title, app.shell.window("main").title);
  // Only the overlay is a notification.
  for (const auto& [label, key] : expected) {
    const auto& settings = app.shell.window(label).settings;
    EXPECT_EQ(settings.accessible_role, label == "notify" ? shell::AccessibleRole::Notification
                                                          : shell::AccessibleRole::Window)
        << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowDescriptions,
                         ::testing::Values(LanguageCase{"en_US", Language::English},
                                           LanguageCase{"ja", Language::Japanese},
                                           LanguageCase{"vi_VN", Language::Vietnamese}),
                         [](const auto& info) {
                           return std::string(language_tag(info.param.language));
                         });

struct StatusCase {
  Language language;
  std::string lang_literal;
  std::string text_literal;
};

class SplashStatus : public ::testing::TestWithParam<StatusCase> {};

// The status is filled in the language's own tag; the text goes in as a string literal.
TEST_P(SplashStatus, TextAndTagOfTheLanguage) {
  const auto& c = GetParam();
  const std::string script = splash_status_script(c.language);
  EXPECT_NE(script.find("s.lang=" + c.lang_literal + ";"), std::string::npos) << script;
  EXPECT_NE(script.find("s.textContent=" + c.text_literal + ";"), std::string::npos) << script;
  // Busy until the ready script's attribute, which the script watches.
  EXPECT_NE(script.find("attributeFilter:['data-ready']"), std::string::npos);
  EXPECT_NE(script.find("'aria-busy','false'"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SplashStatus,
    ::testing::Values(
        StatusCase{Language::English, "\"en\"", "\"quorvel is starting\""},
        StatusCase{Language::Japanese, "\"ja\"",
                   "\"quorvel \xe3\x82\x92\xe8\xb5\xb7\xe5\x8b\x95\xe3\x81\x97\xe3\x81\xa6\xe3\x81"
                   "\x84\xe3\x81\xbe\xe3\x81\x99\""},
        StatusCase{Language::Vietnamese, "\"vi\"",
                   "\"quorvel \xc4\x91\x61ng kh\xe1\xbb\x9fi \xc4\x91\xe1\xbb\x99ng\""}),
    [](const auto& info) { return std::string(language_tag(info.param.language)); });

TEST(SplashWindow, DescribedAsStartingInTheUsersLanguage) {
  FakeApp app;
  app.system.languages = {"vi"};
  ASSERT_TRUE(build_splash_window(app.context));
  const auto& settings = app.shell.window("splash").settings;
  EXPECT_EQ(settings.accessible_description,
            text_in(Language::Vietnamese, MessageKey::SplashStarting));
  EXPECT_EQ(settings.top_frame_init_script, splash_status_script(Language::Vietnamese));
}

}  // namespace
}  // namespace quorvel
