// The update state, the check and install steps, the background loop (on a test clock, in
// milliseconds), the manual check with its dialogs, and the relaunch marker's writer side.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/markers.h"
#include "app_test_support.h"
#include "auto_update/auto_update.h"
#include "auto_update/update_loop.h"
#include "fake_shell.h"
#include "temp_data_home.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::StderrCapture;

// Each instance adds one to the counter it was given and takes it back when destroyed, so a test
// can tell when the update code lets go of a package.
class FakePackage final : public shell::VerifiedPackage {
 public:
  explicit FakePackage(int& live) : live_(live) { ++live_; }
  ~FakePackage() override { --live_; }
  std::uint64_t size() const override { return 42; }

 private:
  int& live_;
};

// The version goes into the URL and the file name too: "1.3.0" gives "quorvel-desktop-1.3.0.tar".
shell::UpdateDescriptor descriptor(std::string version = "1.3.0") {
  return {.version = version,
          .package_url = "https://example.test/quorvel-desktop-" + version + ".tar",
          .signature = "c2ln",
          .file_name = "quorvel-desktop-" + version + ".tar"};
}

// Plays back scripted answers and logs each call in order. Tests replace the queues before acting
// and compare `calls` afterwards.
class FakeUpdater final : public shell::Updater {
 public:
  // Answers of check(), one per call; the last one repeats.
  std::deque<Result<std::optional<shell::UpdateDescriptor>>> checks{
      std::optional<shell::UpdateDescriptor>{}};
  // While set, every download fails with this text and no package is created.
  std::optional<std::string> download_failure;
  // Used like `checks`: one per call, the last one repeats. Neither queue may be empty, since
  // front() is read without a test.
  std::deque<Status> installs{Status{}};
  // Runs inside install(), after the call is logged and before its answer is taken, so a test can
  // look at the state in mid-install or trigger a second install.
  std::function<void()> during_install;
  std::vector<std::string> calls;  // "check", "download:<v>", "install:<v>"
  int live_packages = 0;

  // The answer is copied before the pop, and the last entry stays in the queue. With {A, B} the
  // calls return A, B, B and so on.
  Result<std::optional<shell::UpdateDescriptor>> check() override {
    calls.push_back("check");
    auto answer = checks.front();
    if (checks.size() > 1) checks.pop_front();
    return answer;
  }
  Result<std::unique_ptr<shell::VerifiedPackage>> download(
      const shell::UpdateDescriptor& update) override {
    calls.push_back("download:" + update.version);
    if (download_failure) return fail(*download_failure);
    return std::unique_ptr<shell::VerifiedPackage>(new FakePackage(live_packages));
  }
  Status install(const shell::UpdateDescriptor& update, shell::VerifiedPackage&) override {
    calls.push_back("install:" + update.version);
    if (during_install) during_install();
    auto answer = installs.front();
    if (installs.size() > 1) installs.pop_front();
    return answer;
  }
};

// Records every dialog with the update item as it stood when the dialog appeared.
class FakeDialogs final : public shell::DialogService {
 public:
  // A copy made when the dialog opens, because the item and the state can change again before the
  // test gets to look at them.
  struct Shown {
    shell::DialogSpec request;
    std::string item_text;
    bool item_enabled = false;
    UpdateState state = UpdateState::Busy;
  };
  std::vector<Shown> shown;
  // What each dialog returns: the label of the pressed button, or nullopt for a dialog closed
  // without a choice.
  std::optional<std::string> answer;
  std::function<void()> while_open;
  std::shared_ptr<testing::FakeMenuItem> item;
  AutoUpdate* update = nullptr;

  // The snapshot is taken before `while_open` runs, so a click simulated there cannot alter what
  // was recorded for this dialog. Without an item or update state, the defaults are recorded:
  // empty text, disabled, Busy.
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec& request) override {
    shown.push_back({request, item ? item->text : "", item && item->enabled,
                     update ? update->state() : UpdateState::Busy});
    if (while_open) while_open();
    return answer;
  }
};

// Wall time that moves only when the loop sleeps; `on_tick` runs after each sleep.
class TestClock final : public UpdateClock {
 public:
  // A fixed start, 1 January 2026 10:00 UTC, keeps runs repeatable whatever the real date.
  std::chrono::system_clock::time_point time{
      std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + 10h};
  // Counts sleeps, not milliseconds; the two agree in these tests because the schedule's tick is
  // 1ms.
  int ticks = 0;
  std::function<void(int tick)> on_tick;
  std::chrono::system_clock::time_point now() override { return time; }
  // Time and count move before the callback, so `on_tick(n)` already sees tick n. The loop sleeps
  // first and works afterwards, so what the callback changes takes effect within the same tick.
  void sleep_for(std::chrono::milliseconds duration) override {
    time += duration;
    ++ticks;
    if (on_tick) on_tick(ticks);
  }
};

// Builds an app with fake services around the real update state. Code that would run on its own
// thread is queued instead, which lets a test look at the state between the click and the work.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    // The tests compare English texts; without a preferred language the texts would be Japanese.
    app_.system.languages = {"en_US"};
    data_home_.attach(app_.system);
    // Done before the first use of state(), which dereferences `context.auto_update`.
    register_auto_update(app_.context);
    app_.context.updater = &updater_;
    app_.context.dialogs = &dialogs_;
    auto created = app_.tray.create_menu_item({.kind = shell::MenuItemKind::Item,
                                               .id = "tray-check-update",
                                               .text = "Check for Updates"});
    item_ = app_.tray.item("tray-check-update");
    // Gives the update state the tray item it relabels and disables, along with its normal text.
    state().register_update_item(item_, "Check for Updates");
    dialogs_.item = item_;
    dialogs_.update = &state();
    // Threads started by the update code run when the test says so.
    state().set_thread_starter(
        [this](std::function<void()> work) { threads_.push_back(std::move(work)); });
  }

  AutoUpdate& state() { return *app_.context.auto_update; }
  std::filesystem::path marker() const { return data_home_.marker(markers::relaunch_after_update); }
  // Each piece of work is taken off the queue before it runs, so work that starts more work just
  // adds to the end. The loop ends only when that later work has run as well.
  void run_threads() {
    while (!threads_.empty()) {
      auto work = std::move(threads_.front());
      threads_.pop_front();
      work();
    }
  }
  // A Ready state holding an update, as the background loop leaves it.
  void make_ready(std::string version = "1.3.0") {
    // The package counts in the updater's `live_packages`, as a downloaded one would, but no
    // "check" or "download" is logged.
    mark_ready(app_.context,
               PendingUpdate{descriptor(version),
                             std::make_unique<FakePackage>(updater_.live_packages), version});
  }

  testing::TempDataHome data_home_;
  FakeApp app_;
  FakeUpdater updater_;
  FakeDialogs dialogs_;
  std::shared_ptr<testing::FakeMenuItem> item_;
  std::deque<std::function<void()>> threads_;
};

// ---------------------------------------------------------------- background loop

TEST_F(UpdateTest, LoopChecksOneTickAfterStartThenEvery360Ticks) {
  TestClock clock;
  std::vector<int> checked_at;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  // begin() does not check at once; it plans the first check one tick ahead.
  EXPECT_EQ(loop.next_check(), clock.time + 1ms);
  const std::size_t before = updater_.calls.size();
  for (int i = 0; i < 800; ++i) {
    loop.run_tick();
    // With no update on offer a check logs exactly one call, so `before + checked_at.size()` is
    // the number of calls known so far. A different size means this tick checked. 800 ticks hold
    // checks at 1, 361 and 721; the next would be at 1081.
    if (updater_.calls.size() != before + checked_at.size()) checked_at.push_back(clock.ticks);
  }
  EXPECT_EQ(checked_at, (std::vector<int>{1, 361, 721}));
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_EQ(item_->text, "Check for Updates");  // the loop leaves the item alone
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(UpdateTest, LoopSkipsACheckWhileBusyAndDoesNotRetryEarly) {
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  std::vector<int> checked_at;
  clock.on_tick = [&](int tick) {
    // A manual check runs from tick 360 to 362.
    if (tick == 360) {
      // begin_work succeeds only from the given state and leaves Busy behind, which is how a
      // manual check claims the updater.
      ASSERT_TRUE(state().begin_work(UpdateState::Idle));
    }
    if (tick == 363) state().set_state(UpdateState::Idle);
  };
  for (int i = 0; i < 800; ++i) {
    const auto before = updater_.calls.size();
    loop.run_tick();
    if (updater_.calls.size() != before) checked_at.push_back(clock.ticks);
  }
  // The check due at tick 361 falls in the busy span and is dropped, not postponed: although the
  // state is Idle again from 363, the next one comes at 361 + 360 = 721.
  EXPECT_EQ(checked_at, (std::vector<int>{1, 721}));
}

TEST_F(UpdateTest, LoopFailureIsLoggedOnly) {
  updater_.checks = {fail("network down")};
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  StderrCapture capture;
  loop.run_tick();
  // The same failure in a manual check also opens a dialog. In the background it leaves one line
  // on stderr, and the state goes back to Idle so that the next planned check can run.
  EXPECT_EQ(capture.take(), "[quorvel] update check failed: network down\n");
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(item_->text, "Check for Updates");
  EXPECT_TRUE(item_->enabled);
}

TEST_F(UpdateTest, LoopFindsUpdateAndWaitsWhileAWindowIsInUse) {
  updater_.checks = {std::optional(descriptor("1.3.0"))};
  app_.add_window("main", "", true);
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  for (int i = 0; i < 30; ++i) loop.run_tick();
  EXPECT_EQ(state().state(), UpdateState::Ready);
  EXPECT_EQ(state().pending_version(), "1.3.0");
  EXPECT_EQ(item_->text, "Restart to Update (1.3.0)");
  EXPECT_TRUE(item_->enabled);
  // The visible main window resets the count at every tick, so 30 ticks, three times what an
  // unattended install needs, bring no install.
  EXPECT_EQ(state().idle_ticks(), 0u);
  // One check and one download in 30 ticks; the next check would not be due before tick 361.
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"check", "download:1.3.0"}));
  EXPECT_EQ(updater_.live_packages, 1);
}

TEST_F(UpdateTest, UnattendedInstallOnTheTenthIdleTickAndShowingAWindowStartsAgain) {
  updater_.checks = {std::optional(descriptor("1.3.0"))};
  app_.add_window("main", "", false);
  // Visible for the whole test, yet the install still happens, so this window does not hold it
  // back.
  app_.add_window("notify", "", true);  // never looked at
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  int installed_at = 0;
  updater_.during_install = [&] {
    installed_at = clock.ticks;
    EXPECT_TRUE(std::filesystem::exists(marker()));  // claimed before the install
  };
  // Ready after tick 1 (its own idle tick counts); main shown on the ninth idle tick.
  clock.on_tick = [&](int tick) {
    // Runs during the sleep of tick 9, before that tick looks at the windows, so tick 9 already
    // counts as in use.
    if (tick == 9) app_.shell.window("main").visible = true;
    if (tick == 10) app_.shell.window("main").visible = false;
  };
  // The bound of 25 ends the test with a failed expectation, not a hang, if the install never
  // comes.
  for (int i = 0; i < 25 && installed_at == 0; ++i) loop.run_tick();
  // Ticks 1-8 idle, 9 in use (count back to 0), 10-19 idle: the tenth is tick 19.
  EXPECT_EQ(installed_at, 19);
  EXPECT_EQ(app_.shell.restart_requests, 1);
  EXPECT_EQ(updater_.live_packages, 0);  // freed after the restart was asked for
  // A successful install does not return to Ready or Idle, so no other check or install can start
  // while the restart is pending.
  EXPECT_EQ(state().state(), UpdateState::Busy);
  EXPECT_TRUE(std::filesystem::exists(marker()));  // kept for the new version
}

TEST_F(UpdateTest, LoopLeavesTheShellAloneOnceTheEventLoopHasEnded) {
  updater_.checks = {std::optional(descriptor("1.3.0"))};
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  loop.run_tick();
  ASSERT_EQ(state().state(), UpdateState::Ready);
  // Drops what the first tick asked of the shell, so that only calls made after end() are seen.
  app_.shell.calls.clear();
  state().end();
  // With no window open every tick would be idle and the install would come at tick 10. Twenty
  // more ticks go well past that, so it is end() that holds it back.
  for (int i = 0; i < 20; ++i) loop.run_tick();
  EXPECT_TRUE(app_.shell.calls.empty());
  // The loop still sleeps once per tick after end(): 1 + 20 = 21.
  EXPECT_EQ(clock.ticks, 21);
  EXPECT_EQ(std::count(updater_.calls.begin(), updater_.calls.end(), "install:1.3.0"), 0);
}

TEST_F(UpdateTest, WhichWindowsCountAsInUse) {
  struct Case {
    const char* label;
    bool visible;
    bool minimized;
    // The shell query that fails in this case, if any.
    std::optional<testing::Op> failing;
    bool away;
  };
  // A window counts as in use when it is visible and not minimized, except "notify". If the
  // minimized query fails, the window is taken as not minimized, so the user is present; if the
  // visible query fails, it is taken as hidden, so the user is away.
  for (const Case& c : {
           Case{"main", true, false, {}, false},
           Case{"main", true, true, {}, true},
           Case{"main", false, false, {}, true},
           Case{"splash", true, false, {}, false},
           Case{"quick", true, false, {}, false},
           Case{"capture", true, false, {}, false},
           Case{"preview", true, false, {}, false},
           Case{"notify", true, false, {}, true},
           Case{"main", true, true, testing::Op::IsMinimized, false},
           Case{"main", true, false, testing::Op::IsVisible, true},
       }) {
    // A new app per case, so that windows and injected failures do not carry over.
    FakeApp app;
    app.add_window(c.label, "", c.visible).minimized = c.minimized;
    if (c.failing) app.shell.fail(*c.failing);
    EXPECT_EQ(user_is_away(app.shell), c.away) << c.label << c.visible << c.minimized;
  }
}

// ---------------------------------------------------------------- install step

TEST_F(UpdateTest, FailedUnattendedInstallRemovesTheMarkerAndStaysReady) {
  make_ready();
  updater_.installs = {fail("disk full")};
  StderrCapture capture;
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(capture.take(), "[quorvel] failed to install update 1.3.0: disk full\n");
  // The marker is claimed before the install, so a failure has to take it back, or it would
  // announce a relaunch that never happened.
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(state().state(), UpdateState::Ready);
  EXPECT_EQ(state().pending_version(), "1.3.0");
  // The package survives the failure, so a later attempt can install it without another download.
  EXPECT_EQ(updater_.live_packages, 1);  // the same pending update
  EXPECT_EQ(item_->text, "Restart to Update (1.3.0)");
  EXPECT_EQ(app_.shell.restart_requests, 0);
}

TEST_F(UpdateTest, LeftoverMarkerIsLoggedAndTheInstallGoesOn) {
  make_ready();
  // Puts the marker in place first, so the install step's own claim finds it taken.
  ASSERT_TRUE(record_marker(app_.context.system, markers::relaunch_after_update));
  StderrCapture capture;
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(capture.take(), "[quorvel] relaunch marker already present\n");
  EXPECT_EQ(updater_.calls.back(), "install:1.3.0");
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, InstallWithoutReadyUpdateDoesNothingAndASecondTriggerFindsBusy) {
  // Sets the count to 1, so the 0 expected below shows that the install step resets it even when
  // it has nothing to install.
  state().add_idle_tick();
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_EQ(state().idle_ticks(), 0u);
  EXPECT_FALSE(std::filesystem::exists(marker()));

  make_ready();
  // The tray click arrives while the tenth tick's install runs.
  updater_.during_install = [&] { install_step(app_.context, Relaunch::No); };
  // The outer call has already moved the state from Ready to Busy when the inner one runs, so the
  // inner one finds nothing to take. If it did not, the callback would install again from within
  // itself.
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(std::count(updater_.calls.begin(), updater_.calls.end(), "install:1.3.0"), 1);
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, RestartsDirectlyWhenTheLoopCannotBeAsked) {
  make_ready();
  app_.shell.fail(testing::Op::RequestRestart, "loop gone");
  // When the restart request fails, the code falls back to an immediate restart, which the fake
  // reports by throwing.
  EXPECT_THROW(install_step(app_.context, Relaunch::No), testing::FakeWindowShell::RestartedNow);
}

// ---------------------------------------------------------------- manual check

TEST_F(UpdateTest, ManualCheckWithNoUpdateShowsUpToDateWithTheItemAlreadyEnabled) {
  // The item and the state change right in the click; only the check itself goes to the thread
  // queue. That is why the checking text can be seen before run_threads().
  manual_update_action(app_.context);
  EXPECT_EQ(item_->text, "Checking for Updates…");
  EXPECT_FALSE(item_->enabled);
  EXPECT_EQ(state().state(), UpdateState::Busy);
  // A second click while checking does nothing.
  manual_update_action(app_.context);
  ASSERT_EQ(threads_.size(), 1u);

  // While the dialog is open a click starts a second check.
  dialogs_.while_open = [&] {
    dialogs_.while_open = nullptr;
    manual_update_action(app_.context);
  };
  // Runs both checks: the second is queued while the first dialog is open, and the same call picks
  // it up.
  run_threads();
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  const auto& dialog = dialogs_.shown[0];
  EXPECT_EQ(dialog.request.title, "quorvel is up to date");
  EXPECT_EQ(dialog.request.message,
            "You have the latest version (" + std::string(identity::version) + ").");
  EXPECT_EQ(dialog.request.icon, shell::DialogIcon::Information);
  EXPECT_TRUE(dialog.request.buttons.empty());
  // The item is restored and the state is Idle before the dialog opens, so an open dialog does not
  // block the next check.
  EXPECT_EQ(dialog.item_text, "Check for Updates");
  EXPECT_TRUE(dialog.item_enabled);
  EXPECT_EQ(dialog.state, UpdateState::Idle);
  EXPECT_EQ(std::count(updater_.calls.begin(), updater_.calls.end(), "check"), 2);
  EXPECT_TRUE(app_.uri_launcher.launched.empty());
}

TEST_F(UpdateTest, FailedManualCheckOffersTheDownloadPage) {
  struct Case {
    std::optional<std::string> answer;
    bool opens;
  };
  for (const Case& c :
       {Case{"Open Download Page", true}, Case{"Close", false}, Case{std::nullopt, false}}) {
    // All rounds share one fixture, so the records of the round before are cleared.
    dialogs_.shown.clear();
    app_.uri_launcher.launched.clear();
    updater_.checks = {fail("manifest is not JSON")};
    dialogs_.answer = c.answer;
    manual_update_action(app_.context);
    // Started before the queued work runs, since that is where the failure is logged.
    StderrCapture capture;
    run_threads();
    EXPECT_EQ(capture.take(), "[quorvel] update check failed: manifest is not JSON\n");
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const auto& dialog = dialogs_.shown[0];
    EXPECT_EQ(dialog.request.title, "Couldn't check for updates");
    EXPECT_EQ(dialog.request.message, "Check your internet connection and try again.");
    EXPECT_EQ(dialog.request.icon, shell::DialogIcon::Warning);
    EXPECT_EQ(dialog.request.buttons, (std::vector<std::string>{"Close", "Open Download Page"}));
    EXPECT_TRUE(dialog.item_enabled);
    EXPECT_EQ(dialog.item_text, "Check for Updates");
    if (c.opens) {
      // Only the button's exact label opens the page, and the address carries the installed
      // version. Close and a dismissed dialog launch nothing.
      EXPECT_EQ(app_.uri_launcher.launched,
                (std::vector<std::string>{testing::expand("{S}/download?installed=") +
                                          std::string(identity::version)}));
    } else {
      EXPECT_TRUE(app_.uri_launcher.launched.empty());
    }
  }
}

TEST_F(UpdateTest, ManualCheckDialogsInVietnamese) {
  // Changed after the fixture registered everything, so the texts must be looked up when they are
  // needed.
  app_.system.languages = {"vi_VN"};
  updater_.checks = {fail("x")};
  manual_update_action(app_.context);
  EXPECT_EQ(item_->text, "Đang kiểm tra bản cập nhật…");
  StderrCapture capture;
  run_threads();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].request.title, "Không thể kiểm tra bản cập nhật");
  EXPECT_EQ(dialogs_.shown[0].request.buttons,
            (std::vector<std::string>{"Đóng", "Mở trang tải xuống"}));
  // Replaces the failing answer, which would otherwise repeat, so the second check reaches the
  // up-to-date dialog.
  updater_.checks = {std::optional<shell::UpdateDescriptor>{}};
  manual_update_action(app_.context);
  run_threads();
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.shown[1].request.title, "quorvel đã là bản mới nhất");
  EXPECT_EQ(dialogs_.shown[1].request.message,
            "Bạn đang dùng phiên bản mới nhất (" + std::string(identity::version) + ").");
}

TEST_F(UpdateTest, ManualCheckInstallsAFoundUpdateAtOnceWithoutMarker) {
  updater_.checks = {std::optional(descriptor("2.0.0"))};
  manual_update_action(app_.context);
  run_threads();
  // The install follows the download directly, with no idle ticks in between: the user asked for
  // it.
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"check", "download:2.0.0", "install:2.0.0"}));
  EXPECT_EQ(item_->text, "Restart to Update (2.0.0)");
  EXPECT_TRUE(dialogs_.shown.empty());
  // Only Relaunch::Yes, the unattended path, leaves a marker.
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, DownloadFailureIsACheckFailureAndKeepsNothing) {
  updater_.checks = {std::optional(descriptor("2.0.0"))};
  updater_.download_failure = "the package's signature does not verify";
  manual_update_action(app_.context);
  StderrCapture capture;
  run_threads();
  EXPECT_EQ(capture.take(),
            "[quorvel] update check failed: the package's signature does not verify\n");
  // A failed download ends like a failed check: one log line, one dialog and Idle, so the next
  // attempt starts again with a check.
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(updater_.live_packages, 0);
}

TEST_F(UpdateTest, TrayClickOnAReadyUpdateInstallsWithoutQuestion) {
  make_ready("1.4.0");
  manual_update_action(app_.context);
  // The click leaves the ready text in place and does not switch to the checking text, because
  // nothing is checked: the log below holds the install alone.
  EXPECT_EQ(item_->text, "Restart to Update (1.4.0)");
  run_threads();
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"install:1.4.0"}));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, ChangingTheStateFreesThePendingUpdate) {
  make_ready();
  EXPECT_EQ(updater_.live_packages, 1);
  // The pending update belongs to the Ready state; leaving that state destroys it, and its package
  // takes the count from 1 to 0.
  state().set_state(UpdateState::Idle);
  EXPECT_EQ(updater_.live_packages, 0);
  EXPECT_FALSE(state().pending_version());
}

}  // namespace
}  // namespace quorvel
