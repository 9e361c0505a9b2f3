/*
 * Exercises the functions that build the main and splash windows, bring a window forward, open a
 * page in the main window and hand over from splash to main. The tests run them against a fake
 * application whose shell keeps window state, records calls and can be told to fail a given
 * operation. Most expectations compare whole call lists, so the order of shell calls is part of
 * what is fixed here. Timers run only when a test advances the fake clock, and log output is read
 * back by capturing stderr.
 */
#include "windows/main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "core/marker_script.h"
#include "fake_shell.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::expand;
using testing::FakeApp;
using testing::Op;
using testing::parse_url;
using testing::StderrCapture;
using Calls = std::vector<std::string>;

// The script expected in the splash once the service page has loaded. It is compared as exact
// text, so a change of spelling or spacing on either side fails the splash tests.
constexpr std::string_view kReadyScript = "document.documentElement.dataset.ready = 'true'";

TEST(BuildMainWindow, SettingsAndHooks) {
  for (auto visibility : {Visibility::Hidden, Visibility::Visible}) {
    FakeApp app;
    // An ASSERT leaves the test body on failure, which keeps the lookup of "main" below from
    // running without a window.
    ASSERT_TRUE(build_main_window(app.context, visibility).has_value());
    const auto& window = app.shell.window("main");
    const auto& s = window.settings;
    EXPECT_EQ(s.label, "main");
    EXPECT_EQ(s.source, shell::ContentSource::Remote);
    EXPECT_EQ(s.address, expand("{S}/me"));
    EXPECT_EQ(s.title, "quorvel");
    EXPECT_EQ(s.inner_size.width, 1280);
    EXPECT_EQ(s.inner_size.height, 800);
    ASSERT_TRUE(s.min_inner_size.has_value());
    EXPECT_EQ(s.min_inner_size->width, 480);
    EXPECT_EQ(s.min_inner_size->height, 480);
    EXPECT_TRUE(s.resizable && s.minimizable && s.maximizable && s.closable && s.decorated);
    EXPECT_EQ(s.position, shell::InitialPosition::CenteredInPrimaryWorkArea);
    // The one setting here that follows the visibility argument; the others must be the same for
    // both values.
    EXPECT_EQ(s.visible, visibility == Visibility::Visible);
    EXPECT_EQ(s.top_frame_init_script, marker_script_for("main"));
    EXPECT_FALSE(s.transparent || s.always_on_top || s.skip_taskbar);
    // Only the presence of the hooks is checked here. What they decide is tested through
    // navigation, new-window and page-load events further down.
    ASSERT_TRUE(s.on_navigation && s.on_new_window && s.on_page_load);
  }
}

TEST(BuildMainWindow, HooksAreTheGeneralPolicyAndTheServiceHostDecision) {
  FakeApp app;
  ASSERT_TRUE(build_main_window(app.context, Visibility::Hidden).has_value());
  EXPECT_EQ(app.shell.request_navigation("main", expand("{S}/me/tasks")),
            shell::NavigationDecision::Allow);
  // A new window on a subdomain is allowed; one elsewhere goes to the browser instead.
  EXPECT_EQ(app.shell.request_new_window("main", expand("https://a.{H}/x")),
            shell::NewWindowDecision::Allow);
  EXPECT_EQ(app.shell.request_new_window("main", "https://elsewhere.example/"),
            shell::NewWindowDecision::Deny);
  // The list holds one entry, so this also proves that the allowed subdomain window was not handed
  // to the browser as well.
  EXPECT_EQ(app.uri_launcher.launched, Calls{"https://elsewhere.example/"});
}

TEST(BuildSplashWindow, AnEmbeddedPageTheUserCannotCloseOrResize) {
  FakeApp app;
  ASSERT_TRUE(build_splash_window(app.context).has_value());
  const auto& s = app.shell.window("splash").settings;
  EXPECT_EQ(s.source, shell::ContentSource::Embedded);
  EXPECT_EQ(s.address, "index.html");
  EXPECT_EQ(s.title, "quorvel");
  EXPECT_EQ(s.inner_size.width, 1280);
  EXPECT_EQ(s.inner_size.height, 800);
  EXPECT_FALSE(s.resizable || s.minimizable || s.maximizable || s.closable);
  EXPECT_TRUE(s.decorated);
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.position, shell::InitialPosition::CenteredInPrimaryWorkArea);
  // Its one script fills in the status assistive technologies read.
  EXPECT_EQ(s.top_frame_init_script, splash_status_script(Language::Japanese));
  // The splash does not watch its own loading. What ends it is the page-load hook of the main
  // window, as the SplashFinish tests show.
  EXPECT_FALSE(s.on_navigation || s.on_new_window || s.on_page_load);
}

// Show and unminimize both fail, yet the later steps are still tried and the window ends up
// focused.
TEST(BringToFront, ShowUnminimizeFocusEachFailureIgnored) {
  FakeApp app;
  app.add_window("main", expand("{S}/me")).minimized = true;
  app.shell.fail(Op::Show);
  app.shell.fail(Op::Unminimize);
  bring_to_front(app.context, "main");
  EXPECT_EQ(app.shell.calls_for("main"), (Calls{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(app.shell.window("main").focused);
}

struct ShowCase {
  const char* name;
  // Whether a splash window is open. If so, it is the one brought forward, and main must receive
  // no calls and stay hidden.
  bool splash;
  const char* main_address;  // nullptr: no main window
  HomeCheck check;
  Calls main_calls;
  // Address templates, expanded before they are compared with what the main window was sent to.
  Calls navigations;
};

class ShowMainWindow : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowMainWindow, BringsTheApplicationToTheUser) {
  const auto& c = GetParam();
  FakeApp app;
  if (c.splash) app.add_window("splash", {}, true);
  // Main starts hidden, so the visibility check at the end shows whether the call revealed it.
  if (c.main_address) app.add_window("main", expand(c.main_address), false);
  StderrCapture err;
  show_main_window(app.context, c.check);
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(app.shell.calls_for("main"), c.main_calls);
  if (c.splash) {
    EXPECT_EQ(app.shell.calls_for("splash"), (Calls{"show", "unminimize", "set_focus"}));
  }
  ASSERT_TRUE(app.shell.has_window("main"));
  Calls navigations;
  for (const auto& href : app.shell.window("main").navigations) navigations.push_back(href);
  Calls expected;
  for (const auto& n : c.navigations) expected.push_back(expand(n));
  EXPECT_EQ(navigations, expected);
  // Without a splash, main is visible either through a show call or because it was built visible.
  // With one, it keeps its hidden start state.
  EXPECT_EQ(app.shell.window("main").visible, !c.splash);
}

const Calls kFront = {"show", "unminimize", "set_focus"};
const Calls kCheckFront = {"current_address", "show", "unminimize", "set_focus"};
// Navigation comes after the window is in front, so a load that fails still leaves the user with a
// visible window.
const Calls kCheckFrontHome = {"current_address", "show", "unminimize", "set_focus", "navigate"};

// The cases tell apart three outcomes for an existing main window without a splash: left on its
// page, sent home, or not checked at all. An https subdomain stays, while plain http on the
// service host itself goes home, so the scheme counts as well as the host. With HomeCheck::Skip
// the address is not even read. A missing main window needs only create_window, since it opens
// visible at home.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShowMainWindow,
    ::testing::Values(
        ShowCase{"splash_up", true, "{S}/me", HomeCheck::ReturnToHome, {}, {}},
        ShowCase{"missing_main_is_built_visible",
                 false,
                 nullptr,
                 HomeCheck::ReturnToHome,
                 {"create_window"},
                 {}},
        ShowCase{
            "service_page_stays", false, "{S}/me/tasks", HomeCheck::ReturnToHome, kCheckFront, {}},
        ShowCase{"subdomain_stays",
                 false,
                 "https://docs.{H}/guide",
                 HomeCheck::ReturnToHome,
                 kCheckFront,
                 {}},
        ShowCase{"other_host_goes_home",
                 false,
                 "https://accounts.example/login",
                 HomeCheck::ReturnToHome,
                 kCheckFrontHome,
                 {"{S}/me"}},
        ShowCase{"http_on_service_host_goes_home",
                 false,
                 "http://{H}/me",
                 HomeCheck::ReturnToHome,
                 kCheckFrontHome,
                 {"{S}/me"}},
        ShowCase{"no_check_no_navigation",
                 false,
                 "https://accounts.example/login",
                 HomeCheck::Skip,
                 kFront,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowMainWindow, AnUnreadableAddressCountsAsOnTheService) {
  FakeApp app;
  app.add_window("main");  // no address
  show_main_window(app.context, HomeCheck::ReturnToHome);
  // The address is still asked for, but getting none leads to the same calls as a page of the
  // service: no navigation home.
  EXPECT_EQ(app.shell.calls_for("main"), kCheckFront);
  EXPECT_TRUE(app.shell.window("main").navigations.empty());
}

TEST(ShowMainWindow, FailuresAreLogged) {
  {
    // Each block has its own FakeApp, so a failure set up in one cannot affect the other.
    FakeApp app;
    app.add_window("main", "https://accounts.example/");
    app.shell.fail(Op::Navigate, "load refused");
    StderrCapture err;
    show_main_window(app.context, HomeCheck::ReturnToHome);
    EXPECT_EQ(err.take(), "[quorvel] failed to restore main window: load refused\n");
    EXPECT_TRUE(app.shell.window("main").visible);
  }
  {
    FakeApp app;
    app.shell.fail(Op::CreateWindow, "no display");
    StderrCapture err;
    show_main_window(app.context, HomeCheck::Skip);
    EXPECT_EQ(err.take(), "[quorvel] failed to build main window: no display\n");
    EXPECT_FALSE(app.shell.has_window("main"));
  }
}

TEST(OpenInMainWindow, BuildsAMissingMainWindowThenNavigatesAndBringsItForward) {
  FakeApp app;
  // Unlike show_main_window, which raises an open splash instead of main, this path goes to main
  // regardless.
  app.add_window("splash", {}, true);  // not looked at
  const auto task = parse_url(expand("{S}/me/tasks/42"));
  open_in_main_window(app.context, task);
  EXPECT_EQ(app.shell.calls_for("main"),
            (Calls{"create_window", "navigate", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(app.shell.window("main").settings.visible);
  // The new window is created with the home address; the task page arrives as a separate
  // navigation afterwards.
  EXPECT_EQ(app.shell.window("main").settings.address, expand("{S}/me"));
  EXPECT_EQ(app.shell.window("main").navigations, Calls{expand("{S}/me/tasks/42")});
  EXPECT_TRUE(app.shell.calls_for("splash").empty());
}

TEST(OpenInMainWindow, FailuresAreLogged) {
  const auto task = parse_url(expand("{S}/me/tasks/42"));
  {
    FakeApp app;
    app.add_window("main", expand("{S}/me"));
    app.shell.fail(Op::Navigate, "load refused");
    StderrCapture err;
    open_in_main_window(app.context, task);
    EXPECT_EQ(err.take(), "[quorvel] failed to open in main window: load refused\n");
    // Here navigation comes first, the reverse of show_main_window, and its failure must not stop
    // the window from coming forward.
    EXPECT_EQ(app.shell.calls_for("main"), (Calls{"navigate", "show", "unminimize", "set_focus"}));
  }
  {
    FakeApp app;
    app.shell.fail(Op::CreateWindow, "no display");
    StderrCapture err;
    open_in_main_window(app.context, task);
    EXPECT_EQ(err.take(), "[quorvel] failed to build main window: no display\n");
    // With no window to work on, nothing is attempted after the failed creation.
    EXPECT_EQ(app.shell.calls_for("main"), Calls{"create_window"});
  }
}

// Sets up the state at startup: a visible splash, and a main window that exists but is hidden.
class SplashFinish : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(build_splash_window(app.context).has_value());
    ASSERT_TRUE(build_main_window(app.context, Visibility::Hidden).has_value());
    // Drops the calls made while building, so the lists in the tests hold only what the page loads
    // and timers cause.
    app.shell.calls.clear();
  }
  // Plays a page-load event of the main window by calling its hook directly. The window must still
  // exist. The hook is copied first, so it stays valid whatever the call does to the window's
  // record.
  void page_load(shell::PageLoadKind kind, std::string_view href) {
    auto hook = app.shell.window("main").settings.on_page_load;
    hook(kind, parse_url(expand(href)));
  }
  FakeApp app;
};

// The match is stricter than in show_main_window: a subdomain counts as part of the service there,
// but does not end the splash here. Only a finished load on the exact origin does.
TEST_F(SplashFinish, IgnoresStartsAndPagesOfOtherOrigins) {
  page_load(shell::PageLoadKind::Started, "{S}/me");
  page_load(shell::PageLoadKind::Finished, "https://accounts.example/signin");
  page_load(shell::PageLoadKind::Finished, "https://a.{H}/me");
  page_load(shell::PageLoadKind::Finished, "http://{H}/me");
  EXPECT_TRUE(app.shell.pending_delays().empty());
  EXPECT_TRUE(app.shell.window("splash").scripts.empty());
  EXPECT_TRUE(app.shell.calls.empty());
}

// The delay is a timer of the event loop (the fake's clock), not a thread: nothing of it is
// left running once the loop ends.
TEST_F(SplashFinish, FadesTheSplashThenShowsMainAndDestroysTheSplash) {
  page_load(shell::PageLoadKind::Finished, "{S}/me");
  EXPECT_EQ(app.shell.window("splash").scripts, Calls{std::string(kReadyScript)});
  EXPECT_EQ(app.shell.pending_delays(), (std::vector<std::chrono::milliseconds>{200ms}));
  // advance returns how many delayed tasks ran. At 199 ms the 200 ms timer is not yet due; the
  // further 1 ms below releases it.
  EXPECT_EQ(app.shell.advance(199ms), 0u);
  EXPECT_FALSE(app.shell.window("main").visible);
  EXPECT_TRUE(app.shell.has_window("splash"));

  EXPECT_EQ(app.shell.advance(1ms), 1u);
  EXPECT_FALSE(app.shell.has_window("splash"));
  EXPECT_TRUE(app.shell.window("main").visible);
  EXPECT_TRUE(app.shell.window("main").focused);
  // Main is shown before the splash is destroyed; the other order would leave a moment with
  // neither window on screen. Focus comes last.
  EXPECT_EQ(app.shell.calls, (Calls{"run_script:splash", "post_after", "show:main",
                                    "unminimize:main", "destroy_window:splash", "set_focus:main"}));
}

TEST_F(SplashFinish, ASecondFinishWhileWaitingOnlyShowsMainAgain) {
  page_load(shell::PageLoadKind::Finished, "{S}/me");
  page_load(shell::PageLoadKind::Finished, "{S}/me/tasks");
  // Each finished load posts its own timer, and both fall due at 200 ms. The first run destroys
  // the splash; the second finds none, skips that step and just brings main forward again.
  EXPECT_EQ(app.shell.advance(200ms), 2u);
  EXPECT_EQ(app.shell.calls,
            (Calls{"run_script:splash", "post_after", "run_script:splash", "post_after",
                   "show:main", "unminimize:main", "destroy_window:splash", "set_focus:main",
                   "show:main", "unminimize:main", "set_focus:main"}));
  // With the splash gone, later pages do nothing at all.
  page_load(shell::PageLoadKind::Finished, "{S}/me");
  EXPECT_TRUE(app.shell.pending_delays().empty());
}

TEST_F(SplashFinish, ATimerTheLoopRefusesIsLogged) {
  app.shell.fail(Op::PostAfter, "event loop gone");
  StderrCapture err;
  page_load(shell::PageLoadKind::Finished, "{S}/me");
  EXPECT_EQ(err.take(), "[quorvel] failed to finish startup splash: event loop gone\n");
  // Destroying the splash is the timer's job, so when the timer is refused the splash stays open.
  EXPECT_TRUE(app.shell.has_window("splash"));
}

TEST_F(SplashFinish, NoMainWindowLeftMeansNothingToShow) {
  page_load(shell::PageLoadKind::Finished, "{S}/me");
  // Removes the window straight from the fake's map while the timer is pending, so the task still
  // runs, and is counted, but finds no main window.
  app.shell.windows.erase("main");
  EXPECT_EQ(app.shell.advance(200ms), 1u);
  EXPECT_TRUE(app.shell.has_window("splash")) << "the task stops before touching the splash";
}

}  // namespace
}  // namespace quorvel
