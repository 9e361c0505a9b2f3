// The update state, the check and install steps, the background loop (on a test clock, in
// milliseconds), the manual check with its dialogs, and the relaunch marker's writer side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "auto_update/auto_update.h"
#include "auto_update/update_loop.h"
#include "core/catalog.h"
#include "core/config.h"
#include "core/markers.h"
#include "fake_shell.h"
#include "temp_data_home.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::StderrCapture;

// A package that counts itself in the caller's integer, up when built and down when destroyed, so
// a test can see whether the code under test still owns it. It keeps a reference, so the integer
// has to outlive the package.
class FakePackage final : public shell::VerifiedPackage {
 public:
  explicit FakePackage(int& live) : live_(live) { ++live_; }
  ~FakePackage() override { --live_; }
  std::uint64_t size() const override { return 42; }

 private:
  int& live_;
};

// Everything but the signature follows from the version: "1.3.0" gives the file name
// quorvel-desktop-1.3.0.tar and a URL ending in the same name.
shell::UpdateDescriptor descriptor(std::string version = "1.3.0") {
  return {.version = version,
          .package_url = "https://example.test/quorvel-desktop-" + version + ".tar",
          .signature = "c2ln",
          .file_name = "quorvel-desktop-" + version + ".tar"};
}

// An updater with scripted answers. Each of check, download and install is recorded before its
// answer is chosen, so failed calls appear in `calls` too, and the list gives the order of the
// steps as well as their number.
class FakeUpdater final : public shell::Updater {
 public:
  // Answers of check(), one per call; the last one repeats.
  std::deque<Result<std::optional<shell::UpdateDescriptor>>> checks{
      std::optional<shell::UpdateDescriptor>{}};
  // When set, download() fails with this text before it makes a package, so `live_packages` does
  // not rise.
  std::optional<std::string> download_failure;
  // Used up like `checks`: one answer per call, the last one repeating. Neither queue may be set
  // to empty, because front() is read without a look at the size.
  std::deque<Status> installs{Status{}};
  // Runs inside install(), after the call is recorded and before it answers, so a test can look at
  // the state in mid-install or trigger a second install there.
  std::function<void()> during_install;
  std::vector<std::string> calls;  // "check", "download:<v>", "install:<v>"
  int live_packages = 0;
  // Tests set WhereInstalled for a copy that does not update itself; the default lets checks and
  // installs go ahead.
  shell::Updatability updates = shell::Updatability::ThisProgram;

  shell::Updatability updatability() const override { return updates; }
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
  struct Shown {
    shell::DialogSpec request;
    std::string item_text;
    bool item_enabled = false;
    UpdateState state = UpdateState::Busy;
  };
  std::vector<Shown> shown;
  // The label of the button taken as pressed, or empty when the dialog is closed without a choice.
  std::optional<std::string> answer;
  // Runs once the dialog is recorded and before it answers, so what it does happens while the
  // dialog is still open.
  std::function<void()> while_open;
  std::shared_ptr<testing::FakeMenuItem> item;
  AutoUpdate* update = nullptr;

  Result<std::optional<std::string>> show_message_dialog(
      const shell::DialogSpec& request) override {
    // The text, flag and state are copied at this moment because later steps, `while_open` among
    // them, may change them. A test can then check what the user saw beside the open dialog.
    shown.push_back({request, item ? item->text : "", item && item->enabled,
                     update ? update->state() : UpdateState::Busy});
    if (while_open) while_open();
    return answer;
  }
};

// Wall time that moves only when the loop sleeps; `on_tick` runs after each sleep.
class TestClock final : public UpdateClock {
 public:
  // A fixed start keeps the schedule independent of the machine's own clock.
  std::chrono::system_clock::time_point time{
      std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + 10h};
  int ticks = 0;
  std::function<void(int tick)> on_tick;
  std::chrono::system_clock::time_point now() override { return time; }
  // Moves the time on without waiting, so hundreds of ticks pass at once. The loop sleeps first
  // and works afterwards, so what `on_tick` changes in tick n is already seen by the work of tick
  // n.
  void sleep_for(std::chrono::milliseconds duration) override {
    time += duration;
    ++ticks;
    if (on_tick) on_tick(ticks);
  }
};

// Joins the real update state and steps to a fake shell, updater and dialog service. Work meant
// for a thread is queued and run by run_threads on the test's own thread, so a test can look at
// the state between a click and the work it started, with no race.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    app_.system.languages = {"en_US"};
    data_home_.attach(app_.system);
    // Has to come before the first use of state(), which dereferences the context's auto_update.
    register_auto_update(app_.context);
    app_.context.updater = &updater_;
    app_.context.dialogs = &dialogs_;
    auto created = app_.tray.create_menu_item({.kind = shell::MenuItemKind::Item,
                                               .id = "tray-check-update",
                                               .text = "Check for Updates"});
    item_ = app_.tray.item("tray-check-update");
    // The text given here is what the item returns to whenever the code sets it without a text.
    state().register_update_item(item_, "Check for Updates");
    dialogs_.item = item_;
    dialogs_.update = &state();
    // Threads started by the update code run when the test says so.
    state().set_thread_starter([this](std::function<void()> work) -> Status {
      threads_.push_back(std::move(work));
      return {};
    });
  }

  AutoUpdate& state() { return *app_.context.auto_update; }
  std::filesystem::path marker() const { return data_home_.marker(markers::relaunch_after_update); }
  // Takes each piece of work off the queue before running it, so work that starts another thread
  // can append to the queue, and that later work still runs in the same call.
  void run_threads() {
    while (!threads_.empty()) {
      auto work = std::move(threads_.front());
      threads_.pop_front();
      work();
    }
  }
  // A Ready state holding an update, as the background loop leaves it.
  void make_ready(std::string version = "1.3.0") {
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
  // A tick of one millisecond changes only the length of the sleep; the schedule itself is counted
  // in ticks.
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  // begin() sets the first check one tick ahead of the current time.
  EXPECT_EQ(loop.next_check(), clock.time + 1ms);
  const std::size_t before = updater_.calls.size();
  for (int i = 0; i < 800; ++i) {
    loop.run_tick();
    // With no update on offer a check adds exactly one call, so a total above those already noted
    // means that this tick checked. The first falls on tick 1, then 1 + 360 = 361 and 361 + 360 =
    // 721; the next would be 1081, past the 800 ticks run here.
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
      ASSERT_TRUE(state().begin_work(UpdateState::Idle));
    }
    if (tick == 363) state().set_state(UpdateState::Idle);
  };
  for (int i = 0; i < 800; ++i) {
    const auto before = updater_.calls.size();
    loop.run_tick();
    if (updater_.calls.size() != before) checked_at.push_back(clock.ticks);
  }
  // The check due at tick 361 meets Busy and is given up, not put off: the state is Idle again
  // from tick 363, yet the next check waits until 361 + 360 = 721.
  EXPECT_EQ(checked_at, (std::vector<int>{1, 721}));
}

TEST_F(UpdateTest, LoopFailureIsLoggedOnly) {
  updater_.checks = {fail("network down")};
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  StderrCapture capture;
  loop.run_tick();
  // A failure in the background goes to the log and nowhere else, since nobody asked for this
  // check: no dialog appears and the item keeps its text.
  EXPECT_EQ(capture.take(), "[quorvel] update check failed: network down\n");
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(item_->text, "Check for Updates");
  EXPECT_TRUE(item_->enabled);
}

TEST_F(UpdateTest, LoopFindsUpdateAndWaitsWhileAWindowIsInUse) {
  updater_.checks = {std::optional(descriptor("1.3.0"))};
  // Visible for all 30 ticks, so each tick puts the idle count back to 0 and the install, due at
  // ten, does not come.
  app_.add_window("main", "", true);
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  for (int i = 0; i < 30; ++i) loop.run_tick();
  EXPECT_EQ(state().state(), UpdateState::Ready);
  EXPECT_EQ(state().pending_version(), "1.3.0");
  EXPECT_EQ(item_->text, "Restart to Update (1.3.0)");
  EXPECT_TRUE(item_->enabled);
  EXPECT_EQ(state().idle_ticks(), 0u);
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"check", "download:1.3.0"}));
  // The downloaded package stays owned by the Ready state while it waits; a count of 0 would mean
  // there was nothing left to install.
  EXPECT_EQ(updater_.live_packages, 1);
}

TEST_F(UpdateTest, UnattendedInstallOnTheTenthIdleTickAndShowingAWindowStartsAgain) {
  updater_.checks = {std::optional(descriptor("1.3.0"))};
  app_.add_window("main", "", false);
  // Visible throughout, so the install below is reached only if this window does not count as in
  // use.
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
    if (tick == 9) app_.shell.window("main").visible = true;
    if (tick == 10) app_.shell.window("main").visible = false;
  };
  // Stops at the tick that installs; 25 is only a bound, so that a loop which does not install
  // ends in a failed check and not in an endless run.
  for (int i = 0; i < 25 && installed_at == 0; ++i) loop.run_tick();
  // Ticks 1-8 idle, 9 in use (count back to 0), 10-19 idle: the tenth is tick 19.
  EXPECT_EQ(installed_at, 19);
  EXPECT_EQ(app_.shell.restart_requests, 1);
  EXPECT_EQ(updater_.live_packages, 0);  // freed after the restart was asked for
  // A successful install stays Busy, so neither a later tick nor a click can start more work
  // before the restart.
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
  // Drops the calls made while the update was being found, so that only those after end() are
  // judged.
  app_.shell.calls.clear();
  state().end();
  // No window exists, so the user counts as away, and twenty ticks would be more than enough for
  // the unattended install if the loop still looked at the shell.
  for (int i = 0; i < 20; ++i) loop.run_tick();
  EXPECT_TRUE(app_.shell.calls.empty());
  // One tick before end() and twenty after it: the loop goes on sleeping in each tick and leaves
  // out only the work.
  EXPECT_EQ(clock.ticks, 21);
  EXPECT_EQ(std::count(updater_.calls.begin(), updater_.calls.end(), "install:1.3.0"), 0);
}

TEST_F(UpdateTest, WhichWindowsCountAsInUse) {
  struct Case {
    const char* label;
    bool visible;
    bool minimized;
    std::optional<testing::Op> failing;
    bool away;
  };
  // Each row has a single window. A visible one means the user is there unless it is minimized or
  // is the notify window. The last two rows settle failed queries: if the minimized flag cannot be
  // read the window counts as in use, which holds the install back, and if visibility cannot be
  // read it counts as hidden.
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
    // A new app for each row, so that no window or failure from an earlier row affects the answer.
    FakeApp app;
    app.add_window(c.label, "", c.visible).minimized = c.minimized;
    if (c.failing) app.shell.fail(*c.failing);
    EXPECT_EQ(user_is_away(app.shell), c.away) << c.label << c.visible << c.minimized;
  }
}

// ---------------------------------------------------------------- install step

TEST_F(UpdateTest, FailedInstallDropsTheUpdateSoTheNextCheckRuns) {
  // Both kinds of install have to end alike. With Relaunch::Yes a marker is claimed before the
  // install, so the failure also has to remove it, or the next start would find a marker for an
  // install that did not happen.
  for (const Relaunch relaunch : {Relaunch::Yes, Relaunch::No}) {
    make_ready();
    updater_.installs = {fail("disk full")};
    StderrCapture capture;
    install_step(app_.context, relaunch);
    EXPECT_EQ(capture.take(), "[quorvel] failed to install update 1.3.0: disk full\n");
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // Idle and not Ready: a scheduled check starts only from Idle, so keeping the refused package
    // would block the search for a better one.
    EXPECT_EQ(state().state(), UpdateState::Idle);
    EXPECT_FALSE(state().pending_version());
    EXPECT_EQ(updater_.live_packages, 0);
    EXPECT_EQ(item_->text, "Check for Updates");
    EXPECT_TRUE(item_->enabled);
    EXPECT_EQ(app_.shell.restart_requests, 0);
  }
}

TEST_F(UpdateTest, LoopChecksAgainAfterARefusedUnattendedInstall) {
  updater_.checks = {std::optional(descriptor("1.3.0"))};
  updater_.installs = {fail("the installer refused the package"), Status{}};
  TestClock clock;
  UpdateLoop loop(app_.context, clock, LoopSchedule{.tick = 1ms});
  loop.begin();
  StderrCapture capture;
  // The tick that finds the update already counts as its first idle tick, so the refusal falls on
  // tick 10 and the second install on tick 370. The ten ticks left over show that a successful
  // install is not followed by another.
  for (int i = 0; i < 380; ++i) loop.run_tick();
  capture.take();
  // Found at tick 1, refused on the tenth idle tick, found again at the next check (tick 361)
  // and installed ten idle ticks later.
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"check", "download:1.3.0", "install:1.3.0",
                                                      "check", "download:1.3.0", "install:1.3.0"}));
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, AThreadThatCannotStartPutsStateAndItemBack) {
  struct Case {
    bool ready;
    const char* logged;
    UpdateState state_after;
    const char* item_after;
  };
  // A failed start has to undo just what the click changed: a check returns to Idle and the
  // default text, while an install returns to Ready with its update and version text kept.
  for (const Case& c : {
           Case{false, "[quorvel] failed to start the update check: no threads left\n",
                UpdateState::Idle, "Check for Updates"},
           Case{true, "[quorvel] failed to start the update install: no threads left\n",
                UpdateState::Ready, "Restart to Update (1.3.0)"},
       }) {
    // The row before ends with its last click accepted, so state and item are put back to a known
    // start here.
    state().set_state(UpdateState::Idle);
    state().set_update_items(std::nullopt, true);
    if (c.ready) make_ready();
    // Fails without running or keeping the work, as when the system has no thread to give.
    state().set_thread_starter(
        [](std::function<void()>) -> Status { return fail("no threads left"); });
    StderrCapture capture;
    manual_update_action(app_.context);
    EXPECT_EQ(capture.take(), c.logged);
    EXPECT_EQ(state().state(), c.state_after);
    EXPECT_EQ(item_->text, c.item_after);
    EXPECT_TRUE(item_->enabled);
    // The next click works once threads can be had again.
    state().set_thread_starter([this](std::function<void()> work) -> Status {
      threads_.push_back(std::move(work));
      return {};
    });
    manual_update_action(app_.context);
    // Exactly one piece of work: the failed start left nothing queued, and the state it restored
    // accepts a new click.
    EXPECT_EQ(threads_.size(), 1u);
    // Dropped without being run, so the check or install does not spill over into the next row.
    threads_.clear();
  }
}

TEST_F(UpdateTest, LeftoverMarkerIsLoggedAndTheInstallGoesOn) {
  make_ready();
  // Puts the marker there first, so the install step's own claim finds it taken. That is logged
  // and the install continues, since the marker it wanted is in place anyway.
  ASSERT_TRUE(record_marker(app_.context.system, markers::relaunch_after_update));
  StderrCapture capture;
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(capture.take(), "[quorvel] relaunch marker already present\n");
  EXPECT_EQ(updater_.calls.back(), "install:1.3.0");
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, InstallWithoutReadyUpdateDoesNothingAndASecondTriggerFindsBusy) {
  // One tick on the count, so the 0 below shows that the step resets it even when there is no
  // update to install.
  state().add_idle_tick();
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_EQ(state().idle_ticks(), 0u);
  EXPECT_FALSE(std::filesystem::exists(marker()));

  make_ready();
  // The tray click arrives while the tenth tick's install runs.
  updater_.during_install = [&] { install_step(app_.context, Relaunch::No); };
  install_step(app_.context, Relaunch::Yes);
  EXPECT_EQ(std::count(updater_.calls.begin(), updater_.calls.end(), "install:1.3.0"), 1);
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, RestartsDirectlyWhenTheLoopCannotBeAsked) {
  make_ready();
  // When the request to restart through the event loop fails, the step restarts directly, which
  // the fake shell shows by throwing RestartedNow.
  app_.shell.fail(testing::Op::RequestRestart, "loop gone");
  EXPECT_THROW(install_step(app_.context, Relaunch::No), testing::FakeWindowShell::RestartedNow);
}

// ---------------------------------------------------------------- manual check

TEST_F(UpdateTest, ManualCheckWithNoUpdateShowsUpToDateWithTheItemAlreadyEnabled) {
  manual_update_action(app_.context);
  // The item changes during the click itself, before the queued work has run, so the user sees an
  // answer at once and cannot click twice.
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
  run_threads();
  // One run_threads call shows both dialogs: the click made inside the first dialog queued a
  // second check, and the queue is run until it is empty.
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  const auto& dialog = dialogs_.shown[0];
  EXPECT_EQ(dialog.request.title, "quorvel is up to date");
  EXPECT_EQ(dialog.request.message,
            "You have the latest version (" + std::string(identity::version) + ").");
  EXPECT_EQ(dialog.request.icon, shell::DialogIcon::Information);
  EXPECT_EQ(dialog.request.owner, "main") << "modal to the main window";
  EXPECT_TRUE(dialog.request.buttons.empty());
  // Text, flag and state were recorded as the dialog opened, so all three were put back before it
  // was shown. If they were restored only after the answer, the item would stay dead for as long
  // as the dialog stood open.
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
  // The answer is compared by button label. Only the download button opens the page; "Close" and a
  // dialog closed without a choice do not.
  for (const Case& c :
       {Case{"Open Download Page", true}, Case{"Close", false}, Case{std::nullopt, false}}) {
    dialogs_.shown.clear();
    app_.uri_launcher.launched.clear();
    updater_.checks = {fail("manifest is not JSON")};
    dialogs_.answer = c.answer;
    manual_update_action(app_.context);
    // The capture can start after the click because the failure is logged only when the queued
    // work runs.
    StderrCapture capture;
    run_threads();
    EXPECT_EQ(capture.take(), "[quorvel] update check failed: manifest is not JSON\n");
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const auto& dialog = dialogs_.shown[0];
    EXPECT_EQ(dialog.request.title, "Couldn't check for updates");
    EXPECT_EQ(dialog.request.message, "Check your internet connection and try again.");
    EXPECT_EQ(dialog.request.icon, shell::DialogIcon::Warning);
    EXPECT_EQ(dialog.request.owner, "main") << "modal to the main window";
    EXPECT_EQ(dialog.request.buttons, (std::vector<std::string>{"Close", "Open Download Page"}));
    EXPECT_TRUE(dialog.item_enabled);
    EXPECT_EQ(dialog.item_text, "Check for Updates");
    if (c.opens) {
      // The link carries the version now running, not one that was found, since the check failed
      // before it found any.
      EXPECT_EQ(app_.uri_launcher.launched,
                (std::vector<std::string>{testing::expand("{S}/download?installed=") +
                                          std::string(identity::version)}));
    } else {
      EXPECT_TRUE(app_.uri_launcher.launched.empty());
    }
  }
}

TEST_F(UpdateTest, ManualCheckDialogsInVietnamese) {
  // Changed after the fixture has registered everything, so the texts below are right only if the
  // language is looked up at the click and not kept from the start.
  app_.system.languages = {"vi_VN"};
  updater_.checks = {fail("x")};
  manual_update_action(app_.context);
  EXPECT_EQ(item_->text, "Đang kiểm tra bản cập nhật…");
  StderrCapture capture;
  run_threads();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].request.title, "Không thể kiểm tra bản cập nhật");
  // The order is the same as in English, closing first and the download page second.
  EXPECT_EQ(dialogs_.shown[0].request.buttons,
            (std::vector<std::string>{"Đóng", "Mở trang tải xuống"}));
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
  // A manual check goes from finding to installing in the same piece of work and does not wait for
  // ten idle ticks, since the user has asked for the update.
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"check", "download:2.0.0", "install:2.0.0"}));
  EXPECT_EQ(item_->text, "Restart to Update (2.0.0)");
  EXPECT_TRUE(dialogs_.shown.empty());
  // The marker belongs to the unattended install; one that the user started leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

TEST_F(UpdateTest, DownloadFailureIsACheckFailureAndKeepsNothing) {
  updater_.checks = {std::optional(descriptor("2.0.0"))};
  updater_.download_failure = "the package's signature does not verify";
  manual_update_action(app_.context);
  StderrCapture capture;
  run_threads();
  // A failed download is reported with the same log prefix and leads to the same single dialog as
  // a failed check, so the user meets one kind of failure.
  EXPECT_EQ(capture.take(),
            "[quorvel] update check failed: the package's signature does not verify\n");
  EXPECT_EQ(state().state(), UpdateState::Idle);
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(updater_.live_packages, 0);
}

TEST_F(UpdateTest, TrayClickOnAReadyUpdateInstallsWithoutQuestion) {
  make_ready("1.4.0");
  manual_update_action(app_.context);
  EXPECT_EQ(item_->text, "Restart to Update (1.4.0)");
  run_threads();
  // No "check" comes before the install: the package already held is used as it is, without asking
  // the server again.
  EXPECT_EQ(updater_.calls, (std::vector<std::string>{"install:1.4.0"}));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_EQ(app_.shell.restart_requests, 1);
}

// A copy installed by the system or a package manager (or one this user cannot write) checks
// and downloads nothing: the loop does not start, and the manual check says where updates come
// from, in the user's language.
TEST_F(UpdateTest, CopyUpdatedWhereInstalledChecksNothing) {
  updater_.updates = shell::Updatability::WhereInstalled;
  {
    StderrCapture capture;
    // Returns before it starts a thread or logs a line; an empty queue is the sign that no loop
    // exists.
    start_background_update_loop(app_.context);
    EXPECT_EQ(capture.take(), "");
    EXPECT_TRUE(threads_.empty());
  }
  for (const char* language_name : {"en_US", "vi_VN", "ja_JP"}) {
    app_.system.languages = {language_name};
    dialogs_.shown.clear();
    manual_update_action(app_.context);
    // Read before the queued work runs: the click only queues a dialog and does not move to Busy
    // or grey out the item, as a real check would.
    EXPECT_EQ(state().state(), UpdateState::Idle);
    EXPECT_EQ(item_->text, "Check for Updates");
    EXPECT_TRUE(item_->enabled);
    run_threads();
    ASSERT_EQ(dialogs_.shown.size(), 1u) << language_name;
    const auto& dialog = dialogs_.shown[0].request;
    // The expected texts are looked up by the same language rule as the program's, so the test
    // does not break when a translation is reworded.
    const Language language = language_from_names(std::vector<std::string>{language_name});
    EXPECT_EQ(dialog.title, text_in(language, MessageKey::UpdatesWhereInstalledTitle));
    EXPECT_EQ(dialog.message, with_version(text_in(language, MessageKey::UpdatesWhereInstalledBody),
                                           identity::version));
    // The comparison above uses with_version on both sides and would also hold if the version were
    // not filled in; this line makes sure that it is there.
    EXPECT_NE(dialog.message.find(std::string(identity::version)), std::string::npos);
    EXPECT_EQ(dialog.icon, shell::DialogIcon::Information);
    EXPECT_EQ(dialog.owner, "main");
    EXPECT_TRUE(dialog.buttons.empty());
  }
  EXPECT_TRUE(updater_.calls.empty());
  EXPECT_EQ(dialogs_.shown.back().state, UpdateState::Idle);
}

TEST_F(UpdateTest, ChangingTheStateFreesThePendingUpdate) {
  make_ready();
  EXPECT_EQ(updater_.live_packages, 1);
  // Leaving Ready by any state change destroys the update it held, and with it the package.
  state().set_state(UpdateState::Idle);
  EXPECT_EQ(updater_.live_packages, 0);
  EXPECT_FALSE(state().pending_version());
}

// ---------------------------------------------------------------- quit while work runs

// A step that blocks until released; `reached` tells the test that the thread got there.
class Gate {
 public:
  // Both flags share one mutex and one condition, so waking goes to all waiters and each checks
  // its own flag. Because the flag is tested before waiting, a gate opened beforehand lets the
  // thread straight through, and since `open_` is not reset, later calls pass as well.
  void pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns false after 30 seconds, so a thread that does not arrive fails the test instead of
  // hanging it.
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

// The updater's work in flight ends only when cancelled, as a transfer does at quit.
class BlockingUpdater final : public shell::Updater {
 public:
  // One gate for each call that can block, so a test can wait until the thread sits in exactly the
  // step it wants to interrupt.
  Gate in_check, in_install, in_clean_up;
  // Atomic because the update thread writes them while the test's thread reads them. Each is set
  // only after its gate has opened, so true means that the call really ended.
  std::atomic<bool> check_returned = false, install_returned = false;
  Result<std::optional<shell::UpdateDescriptor>> check() override {
    in_check.pass();
    check_returned = true;
    return fail("the update was cancelled");
  }
  Result<std::unique_ptr<shell::VerifiedPackage>> download(
      const shell::UpdateDescriptor&) override {
    return fail("not reached");
  }
  Status install(const shell::UpdateDescriptor&, shell::VerifiedPackage&) override {
    in_install.pass();
    install_returned = true;
    return {};  // installed: the quitting process must not restart for it
  }
  void clean_up_after_start() override { in_clean_up.pass(); }
  // Opens every gate, since the caller need not know which step the thread is in. The gates stay
  // open, so a step begun after the cancel does not block either.
  void cancel() override {
    in_check.open();
    in_install.open();
    in_clean_up.open();
  }
};

// A dialog stays open until the dialog service is ended, as at quit.
class BlockingDialogs final : public shell::DialogService {
 public:
  Gate open_dialog;
  std::atomic<bool> answered = false;
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec&) override {
    open_dialog.pass();
    answered = true;
    return std::optional<std::string>{};
  }
  // Releases the thread waiting in show_message_dialog, which then returns an empty answer as if
  // nothing had been chosen.
  void end() override { open_dialog.open(); }
};

// Quit while an update thread works: end_update_work joins it before anything is freed, and
// the thread leaves the menu and the shell alone once the loop has ended. The objects are
// freed right after (the fixture's end), so a thread still running would touch freed memory
// (the sanitizer builds report it).
class QuitTest : public ::testing::Test {
 protected:
  // Unlike UpdateTest, this fixture leaves the thread starter alone, so the work runs on real
  // threads, and the gates decide when each may go on.
  QuitTest() {
    app_.system.languages = {"en_US"};
    register_auto_update(app_.context);
    app_.context.updater = &updater_;
    app_.context.dialogs = &dialogs_;
    (void)app_.tray.create_menu_item({.kind = shell::MenuItemKind::Item,
                                      .id = "tray-check-update",
                                      .text = "Check for Updates"});
    item_ = app_.tray.item("tray-check-update");
    app_.context.auto_update->register_update_item(item_, "Check for Updates");
  }
  // What the item shows when quitting, and whether anything touched it or the shell after.
  void quit_and_expect_nothing_after() {
    const std::string text = item_->text;
    const bool enabled = item_->enabled;
    const std::size_t shell_calls = app_.shell.calls.size();
    // The comparisons that follow are meaningful because the threads have been joined when this
    // returns; nothing can change the item or the shell afterwards.
    end_update_work(app_.context);
    EXPECT_EQ(item_->text, text);
    EXPECT_EQ(item_->enabled, enabled);
    EXPECT_EQ(app_.shell.calls.size(), shell_calls);
    EXPECT_EQ(app_.shell.restart_requests, 0);
    // Once the work has ended a new thread is refused, so none can start behind the join.
    EXPECT_FALSE(app_.context.auto_update->start_thread([] {}));
  }

  FakeApp app_;
  BlockingUpdater updater_;
  BlockingDialogs dialogs_;
  std::shared_ptr<testing::FakeMenuItem> item_;
};

TEST_F(QuitTest, ManualCheckInFlightIsCancelledAndJoined) {
  manual_update_action(app_.context);
  // Waits until the check is truly in flight; quitting before the thread got that far would test
  // nothing.
  ASSERT_TRUE(updater_.in_check.wait_reached());
  StderrCapture capture;
  quit_and_expect_nothing_after();
  // Set only after the gate opened, so it shows both that the quit cancelled the check and that it
  // waited for the thread.
  EXPECT_TRUE(updater_.check_returned);
  EXPECT_EQ(capture.take(), "");    // a cancelled check at quit is no failure to report
  EXPECT_FALSE(dialogs_.answered);  // no dialog once the loop has ended
}

TEST_F(QuitTest, InstallInFlightIsJoinedAndDoesNotRestart) {
  int live = 0;
  mark_ready(app_.context,
             PendingUpdate{descriptor("1.3.0"), std::make_unique<FakePackage>(live), "1.3.0"});
  manual_update_action(app_.context);
  ASSERT_TRUE(updater_.in_install.wait_reached());
  // The install reports success here, yet the helper expects no restart request: the user is
  // quitting, and a restart would bring the program back.
  quit_and_expect_nothing_after();
  EXPECT_TRUE(updater_.install_returned);
  // The package was destroyed on the way out, before the quit returned.
  EXPECT_EQ(live, 0);
}

TEST_F(QuitTest, OpenDialogIsAnsweredAndItsThreadJoined) {
  // Opening the gates before the click works because an opened gate stays open.
  updater_.cancel();  // the check answers at once (with a failure): the failure dialog opens
  StderrCapture capture;
  manual_update_action(app_.context);
  ASSERT_TRUE(dialogs_.open_dialog.wait_reached());
  // This has to end the dialog service before it joins: the thread sits in the open dialog and
  // would otherwise not return. The helper is not used, as this test is about the dialog's answer.
  end_update_work(app_.context);
  EXPECT_TRUE(dialogs_.answered);
  EXPECT_TRUE(app_.uri_launcher.launched.empty());
}

TEST_F(QuitTest, SleepingBackgroundLoopIsWokenAndJoined) {
  start_background_update_loop(app_.context);
  // The loop's thread cleans up before its first sleep, so reaching this gate shows that it is
  // running while still ahead of any check.
  ASSERT_TRUE(updater_.in_clean_up.wait_reached());
  // Has to release the clean-up and then cut the sleep short; with the loop's real clock, a join
  // without a wake-up would wait until the sleep ran out.
  quit_and_expect_nothing_after();
  EXPECT_FALSE(updater_.check_returned);  // woken from its first sleep, it checks nothing
}

}  // namespace
}  // namespace quorvel
