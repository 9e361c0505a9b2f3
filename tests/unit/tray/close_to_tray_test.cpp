// Close handling and focus changes, through the application-wide window-event listener.
#include "tray/close_to_tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app_test_support.h"
#include "fake_shell.h"
#include "temp_data_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::Op;
using testing::StderrCapture;
using testing::TempDataHome;

// The hint is compared word for word with these two texts, and SetUp picks the English user they
// belong to.
constexpr const char* kTitleEn = "quorvel is still running";
constexpr const char* kBodyEn =
    "Press Ctrl+Shift+Space to add a task anytime. To quit, right-click the icon in the system "
    "tray.";

// Each test calls the listener's two callbacks directly, with no real window behind them, and then
// reads the result from the fakes: window visibility, notifications shown and text on stderr.
class CloseToTray : public ::testing::Test {
 protected:
  void SetUp() override {
    // This hands over the root as it is now. A test that calls set_root later has to attach again.
    home.attach(app.system);
    app.system.languages = {"en_US"};
    listener = make_window_event_listener(app.context);
    // A fatal failure here keeps GoogleTest from running the test body, which calls both callbacks
    // unchecked.
    ASSERT_TRUE(listener.on_close_requested && listener.on_focus_changed);
  }
  shell::CloseDecision close(std::string_view label) { return listener.on_close_requested(label); }

  // Members are destroyed in reverse order, so the listener goes before the app whose context it
  // was made from, and the directory is removed last.
  TempDataHome home;
  FakeApp app;
  shell::WindowEventListener listener;
};

TEST_F(CloseToTray, FirstCloseOfMainHidesAndShowsTheHintOnce) {
  app.add_window("main", testing::expand("{S}/me"), true);
  StderrCapture err;
  EXPECT_EQ(close("main"), shell::CloseDecision::Veto);
  EXPECT_FALSE(app.shell.window("main").visible);
  ASSERT_EQ(app.notifier.shown.size(), 1u);
  EXPECT_EQ(app.notifier.shown[0].title, kTitleEn);
  EXPECT_EQ(app.notifier.shown[0].body, kBodyEn);
  const fs::path marker = home.marker("close-to-tray-hint-shown");
  ASSERT_TRUE(fs::is_regular_file(marker));
  // The marker has no content; its existence alone carries the information.
  EXPECT_EQ(fs::file_size(marker), 0u);

  // The window must be visible again, or the check after the second close would hold without that
  // close hiding anything.
  ASSERT_TRUE(app.shell.show("main"));
  EXPECT_EQ(close("main"), shell::CloseDecision::Veto);
  EXPECT_FALSE(app.shell.window("main").visible);
  EXPECT_EQ(app.notifier.shown.size(), 1u) << "the second close only hides";
  EXPECT_EQ(err.take(), "");
}

TEST_F(CloseToTray, TheHintIsInTheLanguageOfTheMoment) {
  // The list changes after SetUp has made the listener, so the title differs from kTitleEn only if
  // the language is read at the close.
  app.system.languages = {};  // the C locale names no language
  app.add_window("main", {}, true);
  close("main");
  ASSERT_EQ(app.notifier.shown.size(), 1u);
  EXPECT_EQ(app.notifier.shown[0].title,
            "quorvel \xe3\x81\xaf\xe5\x8b\x95\xe4\xbd\x9c\xe4\xb8\xad\xe3\x81\xa7\xe3\x81\x99");
}

TEST_F(CloseToTray, OtherWindowsOnlyHide) {
  for (const char* label : {"capture", "preview", "quick", "notify", "splash"}) {
    app.add_window(label, {}, true);
    EXPECT_EQ(close(label), shell::CloseDecision::Veto) << label;
    EXPECT_FALSE(app.shell.window(label).visible) << label;
  }
  EXPECT_TRUE(app.notifier.shown.empty());
  // TempDataHome names this directory but does not create it, so its existence would mean that a
  // close had made it.
  EXPECT_FALSE(fs::exists(home.data_directory())) << "the marker is not touched";
}

TEST_F(CloseToTray, AMarkerFromAnEarlierVersionMeansNoHint) {
  // An ofstream creates a file but no missing parent directories.
  fs::create_directories(home.data_directory());
  std::ofstream(home.marker("close-to-tray-hint-shown")).close();
  app.add_window("main", {}, true);
  StderrCapture err;
  EXPECT_EQ(close("main"), shell::CloseDecision::Veto);
  EXPECT_EQ(err.take(), "");
  EXPECT_TRUE(app.notifier.shown.empty());
}

TEST_F(CloseToTray, AnUnwritableDataDirectoryIsReportedAtEveryClose) {
  std::ofstream(home.base() / "plain-file").close();
  // A regular file in the middle of the path makes creating the directory fail for every user,
  // root included, which permission bits would not.
  home.set_root(home.base() / "plain-file" / "share");
  home.attach(app.system);
  app.add_window("main", {}, true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A new capture for each attempt requires both closes to write their own single line.
    StderrCapture err;
    EXPECT_EQ(close("main"), shell::CloseDecision::Veto);
    const std::string text = err.take();
    EXPECT_TRUE(text.starts_with("[quorvel] failed to record close-to-tray-hint-shown: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  // A hint that cannot be recorded is not shown, as it would otherwise come back at every close.
  EXPECT_TRUE(app.notifier.shown.empty());
  EXPECT_FALSE(app.shell.window("main").visible);
}

TEST_F(CloseToTray, AFailedHintIsLoggedAndNotRetried) {
  app.notifier.failure = "no notification daemon";
  app.add_window("main", {}, true);
  {
    StderrCapture err;
    close("main");
    EXPECT_EQ(err.take(), "[quorvel] failed to show close hint: no notification daemon\n");
  }
  // The marker stays although the notification failed, and that is what rules out a retry.
  EXPECT_TRUE(fs::exists(home.marker("close-to-tray-hint-shown")));
  StderrCapture err;
  close("main");
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(app.notifier.shown.size(), 1u);
}

TEST_F(CloseToTray, AFailedHideStillVetoes) {
  app.add_window("main", {}, true);
  app.shell.fail(Op::Hide, "window manager refused");
  StderrCapture err;
  EXPECT_EQ(close("main"), shell::CloseDecision::Veto);
  EXPECT_EQ(err.take(), "");
  // The failed hide is silent and does not hold back the hint.
  EXPECT_EQ(app.notifier.shown.size(), 1u);
}

TEST_F(CloseToTray, FocusLossHidesOnlyCaptureAndPreview) {
  for (const char* label : {"main", "capture", "preview", "notify", "quick"}) {
    app.add_window(label, {}, true);
  }
  for (const char* label : {"main", "notify", "quick"}) listener.on_focus_changed(label, false);
  // Gaining focus must not hide the window; only the value false does.
  listener.on_focus_changed("capture", true);
  EXPECT_TRUE(app.shell.window("main").visible);
  EXPECT_TRUE(app.shell.window("notify").visible);
  EXPECT_TRUE(app.shell.window("quick").visible);
  EXPECT_TRUE(app.shell.window("capture").visible);
  listener.on_focus_changed("capture", false);
  listener.on_focus_changed("preview", false);
  EXPECT_FALSE(app.shell.window("capture").visible);
  EXPECT_FALSE(app.shell.window("preview").visible);
}

}  // namespace
}  // namespace quorvel
