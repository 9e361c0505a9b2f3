// The set-up sequence and the second-launch callback against the recording fakes.
#include "app/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "auto_update/auto_update.h"
#include "fake_shell.h"
#include "navigation/deep_links.h"
#include "temp_data_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::Op;
using testing::StderrCapture;
using testing::TempDataHome;
using Calls = std::vector<std::string>;

// Set-up touches the data directory (markers) and launch at login, both through the system
// facts: a private data root, an English user, a recording launch-at-login entry.
class SetUpSequence : public ::testing::Test {
 protected:
  // Call this before run_setup, which takes its data directory, languages and launch-at-login
  // entry from app.system. The lambda holds its own copy of the shared pointer, so the recorded
  // state outlives any entry object made from it.
  void prepare(FakeApp& app) {
    home.attach(app.system);
    app.system.languages = {"en_US"};
    app.system.launch_at_login = [state = launch](const fs::path&) {
      return std::make_unique<testing::FakeLaunchAtLogin>(state);
    };
  }
  // The windows created, in order.
  static Calls created(const FakeApp& app) {
    Calls out;
    for (const auto& call : app.shell.calls) {
      // The prefix is 14 characters long, so "create_window:main" leaves "main". The recorder
      // notes a call even when it is set to fail, which is why SetUpFailure can list the failing
      // window too.
      if (call.starts_with("create_window:")) out.push_back(call.substr(14));
    }
    return out;
  }
  // Backdates the marker's modification time instead of waiting, so that set-up sees a relaunch of
  // the given age. The directory is made here because set-up has not run yet, and the stream is
  // closed before the time is set so that nothing touches the file afterwards.
  void write_relaunch_marker(std::chrono::seconds age) {
    fs::create_directories(home.data_directory());
    const auto path = home.marker("relaunch-after-update");
    std::ofstream(path).close();
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }

  TempDataHome home;
  std::shared_ptr<testing::LaunchAtLoginState> launch =
      std::make_shared<testing::LaunchAtLoginState>();
};

TEST_F(SetUpSequence, VisibleStartBuildsEverythingInOrder) {
  FakeApp app({"/usr/bin/quorvel-desktop"});
  prepare(app);
  StderrCapture err;
  ASSERT_TRUE(run_setup(app.context).has_value());
  // Steps that fail without ending set-up, such as a shortcut, log to stderr, so an empty capture
  // rules those failures out.
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(created(app), (Calls{"splash", "main", "capture", "preview", "notify"}));
  EXPECT_TRUE(app.shell.window("splash").visible);
  EXPECT_FALSE(app.shell.window("main").visible);
  EXPECT_FALSE(app.shell.window("capture").visible);
  EXPECT_FALSE(app.shell.window("preview").visible);
  ASSERT_NE(app.context.auto_update, nullptr);
  ASSERT_NE(app.context.deep_links, nullptr);
  EXPECT_EQ(app.shortcuts.registrations.size(), 2u);
  ASSERT_TRUE(app.tray.icon.has_value());
  EXPECT_FALSE(app.tray.icon->menu.empty());
  EXPECT_EQ(app.shell.posted_count(), 0u) << "no background work faked";
}

// A start is described by its arguments and the age of the relaunch marker; without an age no
// marker is written. Despite the type's name, the cases with splash set are visible starts.
struct HiddenCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::chrono::seconds> relaunch_age;
  bool splash;
};

class StartModeAtSetUp : public SetUpSequence, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(StartModeAtSetUp, SplashOnlyInAVisibleStart) {
  const auto& c = GetParam();
  if (c.relaunch_age) write_relaunch_marker(*c.relaunch_age);
  FakeApp app(c.arguments);
  prepare(app);
  ASSERT_TRUE(run_setup(app.context).has_value());
  Calls expected = {"main", "capture", "preview", "notify"};
  // A hidden start builds the same four windows in the same order and leaves out just the splash.
  if (c.splash) expected.insert(expected.begin(), "splash");
  EXPECT_EQ(created(app), expected);
  for (const auto& [label, window] : app.shell.windows) {
    // The notification window is always up, transparent and click-through.
    if (label == "notify") continue;
    // In a hidden start no window has the label splash, so this expects the rest to be hidden; in
    // a visible start the splash alone may be up.
    EXPECT_EQ(window.visible, label == "splash") << label;
  }
  EXPECT_FALSE(fs::exists(home.marker("relaunch-after-update"))) << "consumed at every start";
  EXPECT_TRUE(app.tray.icon.has_value());
}

// A marker 60 s old hides the start and one 2000 s old does not, so the age limit lies between
// them. The --autostart flag hides the start even with a stale marker, and it is matched by case:
// --Autostart gives a visible start.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartModeAtSetUp,
    ::testing::Values(HiddenCase{"autostart", {"prog", "--autostart"}, std::nullopt, false},
                      HiddenCase{"fresh_relaunch", {"prog"}, 60s, false},
                      HiddenCase{"stale_relaunch", {"prog"}, 2000s, true},
                      HiddenCase{"autostart_and_stale", {"prog", "--autostart"}, 2000s, false},
                      HiddenCase{
                          "flag_in_other_case", {"prog", "--Autostart"}, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetUpSequence, AnUpdateStateAlreadyRegisteredIsKept) {
  FakeApp app({"prog"});
  prepare(app);
  auto existing = std::make_shared<AutoUpdate>();
  app.context.auto_update = existing;
  ASSERT_TRUE(run_setup(app.context).has_value());
  // Shared pointers compare by address, so a fresh object with equal contents would fail here.
  EXPECT_EQ(app.context.auto_update, existing);
}

struct FailureCase {
  const char* name;
  std::string failing_label;  // create_window fails for this label; "" for the tray icon
  Calls created;              // windows whose creation was attempted
};

class SetUpFailure : public SetUpSequence, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetUpFailure, EndsTheSequenceWithTheError) {
  const auto& c = GetParam();
  FakeApp app({"prog"});
  prepare(app);
  if (c.failing_label.empty()) {
    app.tray.icon_failure = "no tray";
  } else {
    app.shell.fail(Op::CreateWindow, "cannot build " + c.failing_label, c.failing_label);
  }
  const auto result = run_setup(app.context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            c.failing_label.empty() ? "no tray" : "cannot build " + c.failing_label);
  EXPECT_EQ(created(app), c.created);
  // Shortcuts are registered after the last window and before the tray icon. With main failing,
  // only splash and main were tried and no shortcut is registered; with the tray icon failing, all
  // five windows and both shortcuts are already there.
  const bool reached_tray = c.failing_label.empty();
  EXPECT_EQ(app.shortcuts.registrations.size(), reached_tray ? 2u : 0u) << "later steps never ran";
  EXPECT_FALSE(app.tray.icon.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetUpFailure,
    ::testing::Values(
        FailureCase{"splash", "splash", {"splash"}},
        FailureCase{"main", "main", {"splash", "main"}},
        FailureCase{"capture", "capture", {"splash", "main", "capture"}},
        FailureCase{"preview", "preview", {"splash", "main", "capture", "preview"}},
        FailureCase{"notify", "notify", {"splash", "main", "capture", "preview", "notify"}},
        FailureCase{"tray_icon", "", {"splash", "main", "capture", "preview", "notify"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetUpSequence, AnUnavailableShortcutIsNotFatal) {
  FakeApp app({"prog"});
  prepare(app);
  // Only this combination is refused. The exact comparison below demands a single log line, and
  // the tray icon shows that set-up went on past the shortcuts.
  app.shortcuts.fail(shell::Shortcut{true, true, shell::ShortcutKey::Space}, "taken");
  StderrCapture err;
  ASSERT_TRUE(run_setup(app.context).has_value());
  EXPECT_EQ(err.take(), "[quorvel] global shortcut unavailable: taken\n");
  EXPECT_TRUE(app.tray.icon.has_value());
}

// Assembly: the configuration is built on a thread with an 8 MiB stack; a thread that cannot
// start and a build that fails inside it end the process, each with its line and exit code.
TEST(ConfigurationThread, BuiltOnAnEightMiBStackOrTheProcessEnds) {
  struct Case {
    std::optional<Error> start_failure;
    std::optional<Error> work_failure;
    std::optional<int> code;
    const char* logged;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, std::nullopt, ""},
           Case{Error{"no memory for the stack"}, std::nullopt, 1,
                "unable to create thread with 8MiB stack: no memory for the stack\n"},
           Case{std::nullopt, Error{"unexpected failure"}, 101,
                "failed to create the quorvel desktop configuration: unexpected failure\n"},
       }) {
    std::size_t asked_stack = 0;
    const RunOnThreadWithStack run = [&](std::size_t stack,
                                         const std::function<Status()>& work) -> Result<Status> {
      asked_stack = stack;
      if (c.start_failure) return std::unexpected(*c.start_failure);
      Status result = work();
      if (c.work_failure) return Status(std::unexpected(*c.work_failure));
      return result;
    };
    std::optional<Configuration> configuration;
    StderrCapture capture;
    EXPECT_EQ(build_configuration_on_thread(run, configuration), c.code);
    EXPECT_EQ(capture.take(), c.logged);
    EXPECT_EQ(asked_stack, 8u * 1024 * 1024);
    EXPECT_EQ(configuration.has_value(), !c.start_failure);
  }
}

TEST(LaunchCommands, OnlyTheWholeFlagsAfterTheProgramPath) {
  const std::vector<std::pair<Calls, LaunchCommand>> cases = {
      {{"prog"}, LaunchCommand::Start},
      {{"prog", "--toggle-capture"}, LaunchCommand::ToggleCapture},
      {{"prog", "--toggle-preview"}, LaunchCommand::TogglePreview},
      {{"prog", "--autostart", "--toggle-preview", "--toggle-capture"},
       LaunchCommand::TogglePreview},
      {{"--toggle-capture"}, LaunchCommand::Start},
      {{"prog", "--Toggle-Capture"}, LaunchCommand::Start},
      {{"prog", "--toggle-capture=1"}, LaunchCommand::Start},
      {{"prog", "quorvel://auth-callback?x=--toggle-capture"}, LaunchCommand::Start},
  };
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(launch_command(arguments), expected) << ::testing::PrintToString(arguments);
  }
}

// Started by a toggle command: hidden start (no splash, no main window), then the toggle.
TEST_F(SetUpSequence, AStartThroughAToggleCommandShowsOnlyThatWindow) {
  for (const auto& [flag, label] :
       {std::pair{"--toggle-capture", "capture"}, std::pair{"--toggle-preview", "preview"}}) {
    FakeApp app({"prog", flag});
    prepare(app);
    ASSERT_TRUE(run_setup(app.context).has_value());
    EXPECT_EQ(created(app), (Calls{"main", "capture", "preview", "notify"})) << flag;
    for (const auto& [name, window] : app.shell.windows) {
      if (name == "notify") continue;
      EXPECT_EQ(window.visible, name == label) << flag << " " << name;
    }
  }
}

// A later launch with a toggle command toggles the window and nothing else: no main window,
// no link handling; the same command again hides it.
TEST(SecondLaunch, ToggleCommandsToggleTheirWindow) {
  FakeApp app;
  app.add_window("main", testing::expand("{S}/me"), false);
  app.add_window("capture", testing::expand("{S}/desktop/capture"), false);
  app.add_window("preview", testing::expand("{S}/desktop/preview"), false);
  app.context.deep_links = std::make_shared<DeepLinkService>(app.context.process_arguments);
  int link_reports = 0;
  app.context.deep_links->subscribe([&](const std::vector<url::Url>&) { ++link_reports; });
  struct Step {
    const char* flag;
    bool capture, preview;
  };
  for (const auto& step :
       {Step{"--toggle-capture", true, false}, Step{"--toggle-preview", false, true},
        Step{"--toggle-preview", false, false}, Step{"--toggle-capture", true, false},
        Step{"--toggle-capture", false, false}}) {
    on_second_launch(app.context, {"/usr/bin/quorvel-desktop", step.flag}, "/");
    EXPECT_EQ(app.shell.window("capture").visible, step.capture) << step.flag;
    EXPECT_EQ(app.shell.window("preview").visible, step.preview) << step.flag;
    EXPECT_FALSE(app.shell.window("main").visible) << step.flag;
  }
  EXPECT_EQ(link_reports, 0);
}

TEST(SecondLaunch, HandsTheArgumentsOverThenShowsMain) {
  FakeApp app;
  app.add_window("main", testing::expand("{S}/me"), false);
  app.context.deep_links = std::make_shared<DeepLinkService>(app.context.process_arguments);
  std::vector<std::string> told;
  // Holds the number of shell calls made by the time the subscriber runs. Zero is also the
  // starting value, so the check on it counts only together with the check on told, which proves
  // that the subscriber ran.
  std::size_t calls_when_told = 0;
  app.context.deep_links->subscribe([&](const std::vector<url::Url>& links) {
    for (const auto& link : links) told.emplace_back(link.href());
    calls_when_told = app.shell.calls.size();
  });
  on_second_launch(app.context, {"/usr/bin/quorvel-desktop", "quorvel://auth-callback?code=abc"},
                   "/home/u");
  EXPECT_EQ(told, Calls{"quorvel://auth-callback?code=abc"});
  EXPECT_EQ(calls_when_told, 0u) << "the link is handed over before the window is shown";
  EXPECT_EQ(app.shell.calls_for("main"), (Calls{"show", "unminimize", "set_focus"}))
      << "no return-to-home check";
  EXPECT_TRUE(app.shell.window("main").visible);
}

TEST(SecondLaunch, WithoutLinkServiceOrWhileTheSplashIsUp) {
  FakeApp app;
  app.add_window("main", "https://accounts.example/", false);
  // No link service is set on this context, and the call must cope with that. Main is shown at
  // whatever address it has, with no navigation.
  on_second_launch(app.context, {"prog"}, "/");
  EXPECT_TRUE(app.shell.window("main").visible);
  EXPECT_TRUE(app.shell.window("main").navigations.empty());

  FakeApp starting;
  starting.add_window("splash", {}, true);
  starting.add_window("main", testing::expand("{S}/me"), false);
  // While the splash exists it is raised in place of main, which stays hidden.
  on_second_launch(starting.context, {"prog"}, "/");
  EXPECT_EQ(starting.shell.calls_for("splash"), (Calls{"show", "unminimize", "set_focus"}));
  EXPECT_FALSE(starting.shell.window("main").visible);
}

}  // namespace
}  // namespace quorvel
