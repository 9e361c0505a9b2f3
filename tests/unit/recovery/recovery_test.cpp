// The recovery controller against the recording window shell: retries, process ends, hangs
// and the load watchdog.
#include "recovery/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_shell.h"
#include "windows/main_window.h"

namespace quorvel::recovery {
namespace {

using namespace std::chrono_literals;
using shell::LoadFailure;
using shell::LoadFailureKind;
using testing::expand;
using testing::FakeApp;
using testing::parse_url;
using testing::StderrCapture;
using Calls = std::vector<std::string>;

// ---------------------------------------------------------------- the controller

class RecoveryTest : public ::testing::Test {
 protected:
  // Brings four windows to the state of a running application: each has an address known to the
  // recovery and a committed load. Time then moves past the watchdog's limit, so its checks of
  // these loads are over before a test begins, and the recorded calls are cleared so that a test
  // sees only its own.
  void SetUp() override {
    for (auto label : {"main", "capture", "preview", "notify"}) app.add_window(label);
    RecoveryOptions options;
    options.jitter = [] { return 0.5; };  // no spread: the schedule is the plain one
    // The recovery reads the fake shell's clock, so advance() moves both the timers and the times
    // by which process ends are counted.
    options.now = [this] { return Clock::time_point(app.shell.now); };
    options.language = [] { return Language::English; };
    recovery = Recovery::create(app.shell, options);
    // The overlay window gets an empty page instead of the offline page.
    recovery->set_presentation("notify", OfflinePresentation::Nothing);
    recovery->on_offline_page_shown = [this](std::string_view label) {
      offline_shown.emplace_back(label);
    };
    // These addresses matter later: after a process end, a window that has gone nowhere else is
    // reloaded at the one given here.
    for (auto [label, path] : {std::pair{"main", "/me"},
                               {"capture", "/desktop/quick-capture"},
                               {"preview", "/desktop/task-preview"},
                               {"notify", "/desktop/notify"}}) {
      // Pages that loaded: nothing is left for the load watchdog.
      const auto address = parse_url(expand("{S}") + path);
      recovery->page_load(label, shell::PageLoadKind::Started, address);
      recovery->load_progress(label, shell::LoadProgress::Committed, address);
    }
    app.shell.advance(kCommitLimit);  // the watchdog's checks of those loads, doing nothing
    app.shell.calls.clear();
  }
  std::string href(std::string_view path) { return expand("{S}") + std::string(path); }
  // Reports a failed load as the platform would. The text "refused" is what the log lines of the
  // tests expect at their end.
  void fail(std::string_view label, std::string_view path,
            LoadFailureKind kind = LoadFailureKind::NoConnection, int status = 0) {
    recovery->load_failed(label, LoadFailure{kind, status, parse_url(href(path)), "refused"});
  }
  // Reports only the end of a load, which is enough for the recovery to take the window as
  // recovered.
  void loaded(std::string_view label, std::string_view path) {
    recovery->page_load(label, shell::PageLoadKind::Finished, parse_url(href(path)));
  }
  // Every window loads its page again, as the platform reports after a reload.
  void start_all() {
    for (auto [label, path] : {std::pair{"main", "/me"},
                               {"capture", "/desktop/quick-capture"},
                               {"preview", "/desktop/task-preview"},
                               {"notify", "/desktop/notify"}}) {
      recovery->page_load(label, shell::PageLoadKind::Started, parse_url(href(path)));
      loaded(label, path);
    }
  }
  // A running total for the window, so the tests compare sums such as 1, then 2, and not the
  // navigations since the last check.
  std::size_t navigations(std::string_view label) {
    return app.shell.window(label).navigations.size();
  }

  FakeApp app;
  // Declared after app and so destroyed before it, since the recovery works on the shell that app
  // holds.
  std::shared_ptr<Recovery> recovery;
  std::vector<std::string> offline_shown;
};

TEST_F(RecoveryTest, AFailedPageIsReplacedAndRetriedOnTheBackoffSchedule) {
  StderrCapture err;
  fail("main", "/me/tasks");
  auto& main = app.shell.window("main");
  ASSERT_EQ(main.substitute_pages.size(), 1u);
  EXPECT_NE(main.substitute_pages[0].find("quorvel can't reach the service"), std::string::npos);
  // The offline page stands in for the content only; the address stays the one the user wanted,
  // which is also what the retries ask for.
  EXPECT_EQ(main.address->href(), href("/me/tasks")) << "the window keeps its address";
  EXPECT_TRUE(recovery->shows_offline_page("main"));
  EXPECT_EQ(offline_shown, Calls{"main"});
  EXPECT_EQ(err.take(), "[quorvel] failed to load the page of the main window: refused\n");

  // Retries at 3 s, then (failing again) 6 s and 12 s later, always the intended address.
  std::size_t retries = 0;
  // With the jitter at its middle the delays are exact. One millisecond early no timer runs, and
  // on time exactly one does. The failure at the end of each round plans the next, longer delay.
  for (std::chrono::milliseconds delay : {3s, 6s, 12s}) {
    EXPECT_EQ(app.shell.advance(delay - 1ms), 0u);
    EXPECT_EQ(navigations("main"), retries);
    EXPECT_EQ(app.shell.advance(1ms), 1u);
    EXPECT_EQ(navigations("main"), ++retries);
    EXPECT_EQ(main.navigations.back(), href("/me/tasks"));
    fail("main", "/me/tasks");
  }
  EXPECT_EQ(navigations("main"), 3u);
  // One page for the first failure and one for each of the three failed retries.
  EXPECT_EQ(main.substitute_pages.size(), 4u);

  // It loads: no timer is left that would navigate again.
  loaded("main", "/me/tasks");
  EXPECT_FALSE(recovery->shows_offline_page("main"));
  // The retry after the last failure would come 24 s later, so ten minutes would show a timer that
  // was not called off.
  app.shell.advance(10min);
  EXPECT_EQ(navigations("main"), 3u);
}

TEST_F(RecoveryTest, StatusesOfTheServicesOwnPagesAndCancelledLoadsAreLeftAlone) {
  fail("main", "/me", LoadFailureKind::HttpStatus, 404);
  fail("main", "/me", LoadFailureKind::HttpStatus, 500);
  fail("capture", "/desktop/quick-capture", LoadFailureKind::Cancelled);
  fail("preview", "/desktop/task-preview", LoadFailureKind::Other);
  app.shell.advance(10min);
  // The message after the check is evaluated only when the check fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(app.shell.calls.empty()) << app.shell.calls.front();
  // The counterpart: the same window does get the offline page once the status is one of a
  // gateway.
  fail("main", "/me", LoadFailureKind::HttpStatus, 503);
  EXPECT_EQ(app.shell.window("main").substitute_pages.size(), 1u);
}

TEST_F(RecoveryTest, TheFirstRecoveredWindowRetriesTheOthersAtOnce) {
  fail("main", "/me");
  fail("capture", "/desktop/quick-capture");
  fail("preview", "/desktop/task-preview");
  // Brings each of the three windows to one navigation. main and capture then fail again and wait
  // 6 s, while the retry of preview is still open.
  app.shell.advance(3s);  // every window's first retry
  fail("main", "/me");
  fail("capture", "/desktop/quick-capture");
  EXPECT_EQ(navigations("preview"), 1u);
  // preview was offline, so its load shows that the service is back, and the others are retried on
  // that news.
  loaded("preview", "/desktop/task-preview");
  // Without waiting for their timers (6 s away).
  EXPECT_EQ(navigations("main"), 2u);
  EXPECT_EQ(navigations("capture"), 2u);
  EXPECT_EQ(app.shell.window("capture").navigations.back(), href("/desktop/quick-capture"));
  // A window that loads without having been offline is no news.
  fail("capture", "/desktop/quick-capture");
  // notify was never offline here, so its load says nothing about the service and capture goes on
  // waiting.
  loaded("notify", "/desktop/notify");
  EXPECT_EQ(navigations("capture"), 2u);
}

TEST_F(RecoveryTest, NetworkAvailableAndShowingAWindowRetryAtOnce) {
  fail("main", "/me");
  fail("capture", "/desktop/quick-capture");
  // Losing the network is no reason to retry; only the change to available is.
  recovery->network_changed(shell::NetworkAvailability::Unavailable);
  EXPECT_EQ(navigations("main") + navigations("capture"), 0u);
  recovery->network_changed(shell::NetworkAvailability::Available);
  EXPECT_EQ(navigations("main"), 1u);
  EXPECT_EQ(navigations("capture"), 1u);
  // The retry has to fail first, so that capture is offline again when it is shown.
  fail("capture", "/desktop/quick-capture");
  recovery->window_shown("capture");
  EXPECT_EQ(navigations("capture"), 2u);
  recovery->window_shown("preview");  // not offline: nothing to do
  EXPECT_EQ(navigations("preview"), 0u);
}

TEST_F(RecoveryTest, TheOverlayShowsNothingAndLetsTheMouseThrough) {
  // Set to the opposite of the expected value, so the change to PassThrough can only come from the
  // recovery.
  app.shell.window("notify").mouse_input = shell::MouseInput::Receive;
  fail("notify", "/desktop/notify");
  auto& notify = app.shell.window("notify");
  ASSERT_EQ(notify.substitute_pages.size(), 1u);
  EXPECT_EQ(notify.substitute_pages[0], empty_page_html());
  EXPECT_EQ(notify.mouse_input, shell::MouseInput::PassThrough);
  app.shell.advance(3s);
  EXPECT_EQ(notify.navigations, Calls{href("/desktop/notify")}) << "hidden windows recover too";
}

TEST_F(RecoveryTest, TlsFailureShowsTheNotPrivatePage) {
  fail("main", "/me", LoadFailureKind::Tls);
  const auto& page = app.shell.window("main").substitute_pages.at(0);
  EXPECT_NE(page.find(text_in(Language::English, MessageKey::OfflineNotPrivate)),
            std::string::npos);
}

TEST_F(RecoveryTest, AnEndedProcessReloadsEveryWindowOnceLogged) {
  // capture is offline with a retry pending when the process ends. The reload has to take the
  // place of that timer, or the window would navigate twice.
  fail("capture", "/desktop/quick-capture");
  // main has moved on from the address of SetUp, so its reload has to go to /me/tasks.
  recovery->page_load("main", shell::PageLoadKind::Started, parse_url(href("/me/tasks")));
  // A window that has been destroyed since (the splash) is no longer reloaded.
  app.add_window("splash");
  // The recovery learns of the splash window here, and the window then vanishes from the shell
  // without a notice. The recovery has to ask the shell whether a window still exists before it
  // navigates.
  recovery->page_load("splash", shell::PageLoadKind::Started,
                      parse_url("quorvel-app://localhost/index.html"));
  app.shell.windows.erase("splash");
  app.shell.calls.clear();
  StderrCapture err;
  // One end is reported for all the windows, and each of them is reloaded from this single call.
  recovery->web_content_ended(shell::WebContentEnd::Crashed);
  EXPECT_EQ(err.take(), "[quorvel] web content process ended: crashed\n");
  EXPECT_EQ(std::count(app.shell.calls.begin(), app.shell.calls.end(), "navigate:splash"), 0);
  // In the order the windows first appeared (each shares the process of an earlier one).
  Calls reloads;
  for (const auto& call : app.shell.calls)
    if (call.starts_with("navigate:")) reloads.push_back(call);
  EXPECT_EQ(reloads,
            (Calls{"navigate:main", "navigate:capture", "navigate:preview", "navigate:notify"}));
  EXPECT_EQ(app.shell.window("main").navigations, Calls{href("/me/tasks")});
  EXPECT_EQ(app.shell.window("capture").navigations, Calls{href("/desktop/quick-capture")});
  EXPECT_EQ(app.shell.window("preview").navigations, Calls{href("/desktop/task-preview")});
  EXPECT_EQ(app.shell.window("notify").navigations, Calls{href("/desktop/notify")});
  // Three pages load again; the preview's reload is not seen done and is asked for again,
  // 5 s later, once.
  loaded("main", "/me/tasks");
  loaded("capture", "/desktop/quick-capture");
  recovery->page_load("notify", shell::PageLoadKind::Started, parse_url(href("/desktop/notify")));
  loaded("notify", "/desktop/notify");
  // Started alone does not count as done. Neither a commit nor a finish follows, so the recovery
  // asks again 5 s after the process ended.
  recovery->page_load("preview", shell::PageLoadKind::Started,
                      parse_url(href("/desktop/task-preview")));
  app.shell.advance(4999ms);
  EXPECT_EQ(navigations("preview"), 1u);
  app.shell.advance(1ms);
  EXPECT_EQ(navigations("preview"), 2u);
  // Once the page has loaded, nothing is left to ask for, and the totals below have to hold for
  // the next ten minutes.
  loaded("preview", "/desktop/task-preview");
  // The capture window's back-off timer no longer navigates, nor does anything else.
  app.shell.advance(10min);
  EXPECT_EQ(navigations("capture"), 1u);
  EXPECT_EQ(navigations("main"), 1u);
  EXPECT_EQ(navigations("notify"), 1u);
  EXPECT_EQ(navigations("preview"), 2u);
}

TEST_F(RecoveryTest, ThreeEndsInAMinuteShowTheOfflinePageInsteadOfLooping) {
  StderrCapture err;
  // The ends come at 0, 10 and 20 s, so the third falls within a minute of the first.
  recovery->web_content_ended(shell::WebContentEnd::Crashed);
  // Completes the reloads. Otherwise the recovery would ask for the unfinished ones again 5 s
  // later, and the count of navigations would no longer be one for each process end.
  start_all();
  app.shell.advance(10s);
  recovery->web_content_ended(shell::WebContentEnd::ExceededMemory);
  start_all();
  app.shell.advance(10s);
  EXPECT_EQ(navigations("main"), 2u);
  recovery->web_content_ended(shell::WebContentEnd::Crashed);
  EXPECT_EQ(err.take(),
            "[quorvel] web content process ended: crashed\n"
            "[quorvel] web content process ended: exceeded its memory limit\n"
            "[quorvel] web content process ended: crashed\n");
  EXPECT_EQ(navigations("main"), 2u) << "the third end reloads nothing";
  for (auto label : {"main", "capture", "preview"}) {
    ASSERT_EQ(app.shell.window(label).substitute_pages.size(), 1u) << label;
    EXPECT_NE(app.shell.window(label).substitute_pages[0].find(
                  text_in(Language::English, MessageKey::OfflineKeepsEnding)),
              std::string::npos);
  }
  // Even here the overlay gets the empty page and no sentence, as set by its presentation.
  EXPECT_EQ(app.shell.window("notify").substitute_pages.at(0), empty_page_html());
  // No timer and no network change brings the loop back; the user does.
  app.shell.advance(30min);
  // News from the network would retry a window that is offline because of a failed load, but not
  // one whose content process keeps ending.
  recovery->network_changed(shell::NetworkAvailability::Available);
  EXPECT_EQ(navigations("main"), 2u);
  // "Try again" is a navigation of the page itself; it loads, and the others follow.
  recovery->page_load("main", shell::PageLoadKind::Started, parse_url(href("/me")));
  loaded("main", "/me");
  // Two reloads after the first two ends, and this one because main has recovered.
  EXPECT_EQ(navigations("capture"), 3u);
  EXPECT_EQ(navigations("notify"), 3u);
}

TEST_F(RecoveryTest, APageUnresponsiveForTenSecondsEndsItsProcess) {
  recovery->responsiveness_changed("main", shell::Responsiveness::Unresponsive);
  // The answer after 9 s has to call off the timer: 14 s pass in all, which is more than the limit
  // of ten.
  app.shell.advance(9s);
  recovery->responsiveness_changed("main", shell::Responsiveness::Responsive);
  app.shell.advance(5s);
  EXPECT_EQ(app.shell.window("main").web_content_ends, 0) << "it answered in time";

  recovery->responsiveness_changed("main", shell::Responsiveness::Unresponsive);
  // A repeated report must not start a second count, which would end the process twice; exactly
  // one end is expected at 10 s.
  recovery->responsiveness_changed("main", shell::Responsiveness::Unresponsive);
  app.shell.advance(9999ms);
  EXPECT_EQ(app.shell.window("main").web_content_ends, 0);
  app.shell.advance(1ms);
  EXPECT_EQ(app.shell.window("main").web_content_ends, 1);
  StderrCapture err;
  // The end the recovery asked for comes back from the shell like any other. The log gives the
  // cause, an unresponsive page, and not that the application ended the process. The reload then
  // goes to the address from SetUp.
  recovery->web_content_ended(shell::WebContentEnd::EndedByApplication);
  EXPECT_EQ(err.take(), "[quorvel] web content process ended: unresponsive\n");
  EXPECT_EQ(app.shell.window("main").navigations, Calls{href("/me")});
}

// ---------------------------------------------------------------- the load watchdog

enum class Event { Request, RequestOutside, Start, Commit, Finish, Refused, Hide, Destroy };
// One thing that happens to the main window. Times count from the start of the test, after SetUp,
// and the steps of a case are in ascending order.
struct WatchStep {
  std::chrono::milliseconds at;
  Event event;
};
// What the main window has seen by a time: loads asked again (navigations), loads stopped,
// offline pages.
struct WatchSeen {
  // The three numbers are totals since the start, not changes since the check before.
  std::chrono::milliseconds at;
  std::size_t asked_again;
  int stopped;
  std::size_t offline_pages;
};
// One row of the table. Steps later than the last check would never run, so the last check has to
// lie after all of them. The log is the exact text expected on stderr, and empty means that
// nothing may be written.
struct WatchCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<WatchStep> steps;
  std::vector<WatchSeen> seen;
  std::string log;
};

// Takes over the fixture of RecoveryTest, so every row starts with the four loaded windows and a
// watchdog with nothing left to do.
class LoadWatchdog : public RecoveryTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(LoadWatchdog, Table) {
  const WatchCase& c = GetParam();
  StderrCapture err;
  const auto home = parse_url(href("/me/tasks"));
  // An address of another site, for which the limit on unanswered loads does not apply.
  const auto outside = parse_url("https://accounts.example/signin");
  std::chrono::milliseconds clock{0};
  auto steps = c.steps.begin();
  // Plays the steps and checks on one time line. For the row that loads after being asked again,
  // the first check comes at 10 s; then the start at 11 s and the commit at 12 s are played, and
  // 588 s more pass before the check at ten minutes. clock holds the time reached so far, so each
  // advance covers only the difference. A step due at the very time of a check is played before
  // it.
  for (const WatchSeen& seen : c.seen) {
    // The steps up to this time, each at its own time.
    for (; steps != c.steps.end() && steps->at <= seen.at; ++steps) {
      app.shell.advance(steps->at - clock);
      clock = steps->at;
      switch (steps->event) {
        case Event::Request:
          recovery->load_progress("main", shell::LoadProgress::Requested, home);
          break;
        case Event::RequestOutside:
          recovery->load_progress("main", shell::LoadProgress::Requested, outside);
          break;
        case Event::Start:
          recovery->page_load("main", shell::PageLoadKind::Started, home);
          break;
        case Event::Commit:
          recovery->load_progress("main", shell::LoadProgress::Committed, home);
          break;
        case Event::Finish:
          recovery->page_load("main", shell::PageLoadKind::Finished, home);
          break;
        case Event::Refused:
          recovery->load_failed("main",
                                LoadFailure{LoadFailureKind::NoConnection, 0, home, "refused"});
          break;
        case Event::Hide:
          // Changes only what the shell knows about the window; the recovery is not told.
          app.shell.window("main").visible = false;
          break;
        case Event::Destroy:
          // The window goes without a notice to the recovery, so the watchdog's timer later runs
          // for a window that no longer exists.
          app.shell.windows.erase("main");
          break;
      }
    }
    app.shell.advance(seen.at - clock);
    clock = seen.at;
    // For a destroyed window nothing may have been asked of the shell at all. Its counters went
    // with it, so the checks below are skipped.
    if (!app.shell.has_window("main")) {
      EXPECT_EQ(app.shell.calls_for("main"), Calls{}) << "at " << seen.at.count() << " ms";
      continue;
    }
    const auto& main = app.shell.window("main");
    EXPECT_EQ(main.navigations.size(), seen.asked_again) << "at " << seen.at.count() << " ms";
    EXPECT_EQ(main.stopped_loads, seen.stopped) << "at " << seen.at.count() << " ms";
    EXPECT_EQ(main.substitute_pages.size(), seen.offline_pages)
        << "at " << seen.at.count() << " ms";
  }
  // A destroyed window has no list to read, so an empty one takes its place. Every repeated
  // request must go to the address that was asked for first, and not to a start page.
  for (const auto& href :
       app.shell.has_window("main") ? app.shell.window("main").navigations : Calls{})
    EXPECT_EQ(href, home.href()) << "asked again for the same address";
  EXPECT_EQ(err.take(), c.log);
}

// Compared to the letter, line break included. Where both messages appear, this one comes first,
// since asking again happens at 10 s and the time-out at 30 s.
const std::string kAskedAgain =
    "[quorvel] the page of the main window did not start loading; asking again\n";
const std::string kTimedOut =
    "[quorvel] failed to load the page of the main window: no answer within 30 seconds\n";

// Each check lists the time, loads asked again, loads stopped and offline pages. The 30 s count
// from the request or start of the load and not from the second asking: a start at 10 s times out
// at 40 s, and a new request at 20 s moves the limit to 50 s. A commit ends the watch, so a finish
// at 40 s is not late, and a finish without a commit ends it too. A refusal at 2 s leaves only the
// back-off's retry at 5 s, and nothing is stopped at 31 s.
INSTANTIATE_TEST_SUITE_P(
    Loads, LoadWatchdog,
    ::testing::Values(
        // Lost before it started: asked again once at 10 s; at 30 s it is a time-out, the
        // offline page, and the back-off's retry 3 s later.
        WatchCase{
            "never_started",
            {{0ms, Event::Request}},
            {{9999ms, 0, 0, 0}, {10s, 1, 0, 0}, {29999ms, 1, 0, 0}, {30s, 1, 1, 1}, {33s, 2, 1, 1}},
            kAskedAgain + kTimedOut},
        WatchCase{"asked_again_then_loads",
                  {{0ms, Event::Request}, {11s, Event::Start}, {12s, Event::Commit}},
                  {{10s, 1, 0, 0}, {10min, 1, 0, 0}},
                  kAskedAgain},
        // Connected, never answered (a held response, a captive portal, a stuck proxy).
        WatchCase{"started_never_committed",
                  {{0ms, Event::Request}, {1s, Event::Start}},
                  {{29999ms, 0, 0, 0}, {30s, 0, 1, 1}},
                  kTimedOut},
        WatchCase{
            "committed_in_time",
            {{0ms, Event::Request}, {1s, Event::Start}, {29s, Event::Commit}, {40s, Event::Finish}},
            {{10min, 0, 0, 0}},
            ""},
        WatchCase{"finished_in_time",
                  {{0ms, Event::Request}, {1s, Event::Start}, {2s, Event::Finish}},
                  {{10min, 0, 0, 0}},
                  ""},
        // A link of the page: watched from its start.
        WatchCase{"started_by_the_page",
                  {{10s, Event::Start}},
                  {{39999ms, 0, 0, 0}, {40s, 0, 1, 1}},
                  kTimedOut},
        // A new request replaces the load watched before: its own time counts.
        WatchCase{
            "asked_for_anew",
            {{0ms, Event::Request}, {1s, Event::Start}, {20s, Event::Request}, {21s, Event::Start}},
            {{49999ms, 0, 0, 0}, {50s, 0, 1, 1}},
            kTimedOut},
        // A failure the platform reported is recovery's as before; the watch ends with it.
        WatchCase{"failed_before_the_limit",
                  {{0ms, Event::Request}, {1s, Event::Start}, {2s, Event::Refused}},
                  {{4999ms, 0, 0, 1}, {5s, 1, 0, 1}, {31s, 1, 0, 1}},
                  "[quorvel] failed to load the page of the main window: refused\n"},
        // Other sites load at their own pace; only a load that never starts is asked again.
        WatchCase{"outside_page",
                  {{0ms, Event::RequestOutside}, {1s, Event::Start}},
                  {{10min, 0, 0, 0}},
                  ""},
        // Hidden windows load their pages as well (capture, preview, the overlay).
        WatchCase{"hidden_meanwhile",
                  {{0ms, Event::Request}, {1s, Event::Hide}},
                  {{9999ms, 0, 0, 0}, {10s, 1, 0, 0}, {30s, 1, 1, 1}},
                  kAskedAgain + kTimedOut},
        WatchCase{"destroyed_meanwhile",
                  {{0ms, Event::Request}, {1s, Event::Destroy}},
                  {{10min, 0, 0, 0}},
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoveryTest, TimersDoNothingOnceTheRecoveryIsGone) {
  fail("main", "/me");
  // Drops the fixture's reference while the retry is pending. The timer must not keep the recovery
  // alive, or the retry would still navigate.
  recovery.reset();
  // The shell still runs the one timer, so its callback has to notice that the recovery is gone
  // and do nothing.
  EXPECT_EQ(app.shell.advance(1min), 1u);
  EXPECT_EQ(navigations("main"), 0u);
}

}  // namespace
}  // namespace quorvel::recovery
