// The tray menu, its handlers, launch at login from the tray, and the update items.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "auto_update/auto_update.h"
#include "core/assets.h"
#include "core/catalog.h"
#include "core/markers.h"
#include "fake_shell.h"
#include "tray/tray_menu.h"

namespace quorvel {
namespace {

using shell::MenuItemKind;
using testing::expand;
using testing::FakeApp;
using testing::LaunchAtLoginState;

// The data root and the launch-at-login state belong to the fixture, not to a FakeApp. A test can
// therefore build a second FakeApp to play the next start of the program, which finds the marker
// and the login state the first one left.
class TrayTest : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel test processes out of each other's directories.
  // A process id can come round again, so leftovers under the same name are removed before the
  // directory is created.
  TrayTest()
      : data_home_(std::filesystem::temp_directory_path() /
                   ("quorvel-tray-test-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        launch_(std::make_shared<LaunchAtLoginState>()) {
    std::filesystem::remove_all(data_home_);
    std::filesystem::create_directories(data_home_);
    facts_.data_root = data_home_;
  }
  // A private data root and an English user.
  void prepare(FakeApp& app) {
    // Call this before build, which reads the language for the menu texts and uses the data root
    // for the marker. The root is the one in facts_, so marker_exists sees what the application
    // wrote.
    app.system.data_root = data_home_;
    app.system.languages = {"en_US"};
  }
  ~TrayTest() override { std::filesystem::remove_all(data_home_); }

  // Each call makes a new controller over the same shared state, so calls and failures carry
  // across controllers. The lambda holds its own reference to that state.
  LaunchAtLoginFactory factory() {
    return [state = launch_] { return std::make_unique<testing::FakeLaunchAtLogin>(state); };
  }
  Status build(FakeApp& app, AddTaskShortcut shortcut = AddTaskShortcut::Registered) {
    return build_tray(app.context, shortcut, factory());
  }
  // The answer is also false when the data directory cannot be determined.
  bool marker_exists() {
    auto dir = application_data_directory(facts_);
    return dir && std::filesystem::exists(*dir / markers::launch_at_login_initialized);
  }

  std::filesystem::path data_home_;
  testing::FakeSystemFacts facts_;  // the data root the test's applications share
  std::shared_ptr<LaunchAtLoginState> launch_;
};

TEST_F(TrayTest, EnglishMenuInOrderWithKindsAndIcon) {
  FakeApp app;
  prepare(app);
  ASSERT_TRUE(build(app));
  // Separators appear as "-" in this list, so their places are checked along with the items.
  EXPECT_EQ(app.tray.menu_ids(),
            (std::vector<std::string>{"open", "-", "quick", "add-task", "-", "launch-at-login",
                                      "tray-check-update", "-", "quit"}));
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"open", "Open quorvel"},
      {"quick", "Create a request"},
      {"add-task", "Add a task"},
      {"launch-at-login", "Open at Login"},
      {"tray-check-update", "Check for Updates"},
      {"quit", "Quit"}};
  for (const auto& [id, text] : texts) {
    auto item = app.tray.item(id);
    ASSERT_TRUE(item) << id;
    EXPECT_EQ(item->text, text) << id;
    EXPECT_TRUE(item->enabled) << id;
    EXPECT_EQ(item->definition.kind,
              id == "launch-at-login" ? MenuItemKind::Check : MenuItemKind::Item);
  }
  const auto& icon = app.tray.icon->definition;
  EXPECT_EQ(icon.tooltip, "quorvel");
  EXPECT_FALSE(icon.menu_on_left_click);
  const auto png = assets::find("/icons/32x32.png");
  ASSERT_TRUE(png);
  // Equal pointers, not just equal bytes: the icon refers to the embedded asset itself instead of
  // a copy.
  EXPECT_EQ(icon.icon_png.data(), png->data());
  EXPECT_EQ(icon.icon_png.size(), png->size());
}

TEST_F(TrayTest, AddTaskTextFollowsShortcutButTitleStaysAddTask) {
  FakeApp app;
  prepare(app);
  // The unavailable shortcut changes only the wording of the menu item. The click still opens the
  // composer, under the plain title.
  ASSERT_TRUE(build(app, AddTaskShortcut::Unavailable));
  EXPECT_EQ(app.tray.item("add-task")->text, "Add a task (shortcut unavailable)");
  app.tray.activate("add-task");
  ASSERT_TRUE(app.shell.has_window("quick"));
  EXPECT_EQ(app.shell.window("quick").settings.address, expand("{S}/me/tasks?new=1"));
  EXPECT_EQ(app.shell.window("quick").title, "Add a task");
}

// Desktops that bind the shortcut only after start-up, or change it, change the item with it,
// in the menu's language; the task-preview shortcut's state never touches it.
TEST_F(TrayTest, AddTaskTextFollowsLaterShortcutStateInMenuLanguage) {
  FakeApp app;
  prepare(app);
  // The menu is built in Vietnamese and the user's language changes right after, so a later text
  // in English would show that the language was read again instead of kept from the build.
  app.system.languages = {"vi"};
  ASSERT_TRUE(build(app));
  app.system.languages = {"en_US"};
  // The two shortcuts share their modifiers and differ only in the key, so the handler has to tell
  // them apart by that.
  const shell::Shortcut add_task{true, true, shell::ShortcutKey::Space};
  const shell::Shortcut preview{true, true, shell::ShortcutKey::Y};
  testing::StderrCapture capture;
  struct Step {
    shell::Shortcut shortcut;
    bool bound;
    MessageKey expected;
  };
  // Each preview step reports the opposite of the add-task state before it. With add-task lost, a
  // bound preview must leave the "unavailable" text, and with add-task bound, a lost preview must
  // leave the plain one.
  const std::vector<Step> steps = {
      {add_task, false, MessageKey::AddTaskShortcutUnavailable},
      {preview, true, MessageKey::AddTaskShortcutUnavailable},
      {add_task, true, MessageKey::AddTask},
      {preview, false, MessageKey::AddTask},
  };
  for (const auto& step : steps) {
    app.shortcuts.report_state(step.shortcut,
                               step.bound ? Status{} : Status{fail("the desktop removed it")});
    EXPECT_EQ(app.tray.item("add-task")->text, text_in(Language::Vietnamese, step.expected));
  }
  // Only the two losses are logged, each under its own shortcut's wording; the two successful
  // bindings write nothing.
  EXPECT_EQ(capture.take(),
            "[quorvel] global shortcut unavailable: the desktop removed it\n"
            "[quorvel] task preview shortcut unavailable: the desktop removed it\n");
}

TEST_F(TrayTest, TextsAreFixedAtBuildButComposerTitlesFollowLanguage) {
  FakeApp app;
  prepare(app);
  app.system.languages = {"vi"};
  ASSERT_TRUE(build(app));
  app.system.languages = {"en_US"};
  EXPECT_EQ(app.tray.item("open")->text, text_in(Language::Vietnamese, MessageKey::OpenApp));
  EXPECT_EQ(app.tray.item("quit")->text, text_in(Language::Vietnamese, MessageKey::Quit));
  // Now English: the menu stays, the title of the click follows.
  app.tray.activate("quick");
  // Window titles are looked up at the click, unlike the menu texts, which keep the language of
  // the build.
  EXPECT_EQ(app.shell.window("quick").title, "Create a request");
  EXPECT_EQ(app.shell.window("quick").settings.address, expand("{S}/me?new=1&intent=request"));
  app.system.languages = {"ja"};
  app.tray.activate("add-task");
  EXPECT_EQ(app.shell.window("quick").title, text_in(Language::Japanese, MessageKey::AddTask));
  // Two language changes and two clicks later, the menu is still in the language it was built in.
  EXPECT_EQ(app.tray.item("open")->text, text_in(Language::Vietnamese, MessageKey::OpenApp));
}

// Without the web sandbox the tooltip says so in a line of its own, in the menu's language.
TEST_F(TrayTest, TooltipTellsWhenTheSandboxIsOff) {
  const std::vector<std::pair<std::string, Language>> cases = {
      {"en_US", Language::English}, {"ja_JP", Language::Japanese}, {"vi", Language::Vietnamese}};
  for (const auto& [names, language] : cases) {
    for (const auto sandbox : {shell::WebSandbox::On, shell::WebSandbox::Off}) {
      // The tooltip is set when the tray is built, so each combination needs its own application.
      FakeApp app;
      prepare(app);
      app.system.languages = {names};
      app.shell.sandbox = sandbox;
      ASSERT_TRUE(build(app));
      EXPECT_EQ(app.tray.icon->definition.tooltip,
                sandbox == shell::WebSandbox::Off
                    ? "quorvel\n" + std::string(text_in(language, MessageKey::TrayWebSandboxOff))
                    : std::string("quorvel"))
          << names;
    }
  }
  // The loop compares with the catalog and would accept any wording there; this last case pins the
  // English sentence itself.
  FakeApp app;
  prepare(app);
  app.shell.sandbox = shell::WebSandbox::Off;
  ASSERT_TRUE(build(app));
  EXPECT_EQ(app.tray.icon->definition.tooltip,
            "quorvel\nWeb pages run without their sandbox, so other sites open in your browser");
}

TEST_F(TrayTest, FirstStartSwitchesOnOnceThenLeavesItAlone) {
  {
    FakeApp app;
    prepare(app);
    ASSERT_TRUE(build(app));
    // The order matters: the default is switched on first, and the check mark then comes from the
    // state read back, not from the assumption that switching on worked.
    EXPECT_EQ(launch_->calls, (std::vector<std::string>{"switch_on", "read_state"}));
    EXPECT_TRUE(marker_exists());
    EXPECT_TRUE(app.tray.item("launch-at-login")->checked);
    EXPECT_TRUE(app.tray.item("launch-at-login")->enabled);
  }
  // This changes the shared state directly, as a change outside the application would.
  launch_->on = false;  // the user switched it off
  launch_->calls.clear();
  {
    FakeApp app;
    prepare(app);
    ASSERT_TRUE(build(app));
    // The marker from the first start suppresses switch_on, so the user's choice survives the
    // second start.
    EXPECT_EQ(launch_->calls, std::vector<std::string>{"read_state"});
    EXPECT_FALSE(app.tray.item("launch-at-login")->checked);
  }
}

TEST_F(TrayTest, FirstStartFailureIsLoggedAndNotRetried) {
  launch_->switch_on_failure = "read-only file system";
  {
    FakeApp app;
    prepare(app);
    testing::StderrCapture capture;
    ASSERT_TRUE(build(app));
    EXPECT_EQ(capture.take(),
              "[quorvel] failed to enable launch at login: read-only file system\n");
    // The marker is recorded even though switching on failed, so the second start below only reads
    // the state.
    EXPECT_TRUE(marker_exists());
    EXPECT_FALSE(app.tray.item("launch-at-login")->checked);
  }
  launch_->calls.clear();
  FakeApp again;
  prepare(again);
  ASSERT_TRUE(build(again));
  EXPECT_EQ(launch_->calls, std::vector<std::string>{"read_state"});
}

TEST_F(TrayTest, UnreadableStateStartsUnchecked) {
  // The state is on but cannot be read, so the item falls back to unchecked. It stays enabled, and
  // a click can still try to change the state.
  launch_->on = true;
  launch_->read_failure = "malformed entry";
  FakeApp app;
  prepare(app);
  ASSERT_TRUE(build(app));
  EXPECT_FALSE(app.tray.item("launch-at-login")->checked);
  EXPECT_TRUE(app.tray.item("launch-at-login")->enabled);
}

TEST_F(TrayTest, WithoutControllerItemIsDisabledAndInert) {
  FakeApp app;
  prepare(app);
  // A factory that returns null means there is no controller: the build still succeeds, with the
  // item greyed out.
  ASSERT_TRUE(build_tray(app.context, AddTaskShortcut::Registered, [] { return nullptr; }));
  auto item = app.tray.item("launch-at-login");
  EXPECT_FALSE(item->enabled);
  EXPECT_FALSE(item->checked);
  EXPECT_FALSE(marker_exists()) << "the first-start default is skipped";
  app.tray.activate("launch-at-login");
  // The click must not even rewrite the check mark; an empty change list shows that the item was
  // left alone.
  EXPECT_TRUE(item->changes.empty());
}

// One click on the item: the state before it, the failures in force during it, and the expected
// calls, final check mark and log.
struct ToggleCase {
  const char* name;
  bool on;
  std::optional<std::string> read_failure, on_failure, off_failure;
  std::vector<std::string> calls;
  bool checked;
  std::string log;
};

// A click reads the state to choose the direction, switches, and reads again to set the check
// mark. In "on_to_off" it reads on, calls switch_off, reads off and ends unchecked. In
// "switch_off_fails" the second read still says on, so the item ends checked. In "read_fails"
// there is no direction to choose, so nothing is switched, and the failed second read leaves the
// item unchecked although the state is on.
TEST_F(TrayTest, ToggleEndsOnTheStateReadBack) {
  const std::vector<ToggleCase> cases = {
      {"on_to_off", true, {}, {}, {}, {"read_state", "switch_off", "read_state"}, false, ""},
      {"off_to_on", false, {}, {}, {}, {"read_state", "switch_on", "read_state"}, true, ""},
      {"read_fails",
       true,
       "bad entry",
       {},
       {},
       {"read_state", "read_state"},
       false,
       "[quorvel] failed to change launch at login: bad entry\n"},
      {"switch_off_fails",
       true,
       {},
       {},
       "permission denied",
       {"read_state", "switch_off", "read_state"},
       true,
       "[quorvel] failed to change launch at login: permission denied\n"},
      {"switch_on_fails",
       false,
       {},
       "disk full",
       {},
       {"read_state", "switch_on", "read_state"},
       false,
       "[quorvel] failed to change launch at login: disk full\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_home_);  // fresh marker state, then mark as done
    // With the marker already recorded, the build skips its first-start switch_on, which would
    // otherwise turn the "off" cases on before the click.
    ASSERT_TRUE(record_marker(facts_, markers::launch_at_login_initialized));
    *launch_ = LaunchAtLoginState{};
    launch_->on = c.on;
    FakeApp app;
    prepare(app);
    ASSERT_TRUE(build(app));
    auto item = app.tray.item("launch-at-login");
    // The item starts opposite to the expected result, so the check passes only if the handler
    // writes the mark itself. For "on_to_off", which expects false, it starts as true.
    item->checked = !c.checked;  // whatever the tray service did on the click
    // The build has already read the state once. Clearing the calls and setting the failures only
    // now confines both to the click.
    launch_->calls.clear();
    launch_->read_failure = c.read_failure;
    launch_->switch_on_failure = c.on_failure;
    launch_->switch_off_failure = c.off_failure;
    testing::StderrCapture capture;
    app.tray.activate("launch-at-login");
    EXPECT_EQ(capture.take(), c.log);
    EXPECT_EQ(launch_->calls, c.calls);
    EXPECT_EQ(item->checked, c.checked);
  }
}

TEST_F(TrayTest, OpenItemAndLeftReleaseShowMainWindowWithHomeCheck) {
  FakeApp app;
  prepare(app);
  ASSERT_TRUE(build(app));
  // The window is on a foreign page, so opening it must also navigate back to the home address,
  // exactly once.
  app.add_window("main", "https://example.com/away");
  app.tray.activate("open");
  EXPECT_TRUE(app.shell.window("main").visible);
  EXPECT_EQ(app.shell.window("main").navigations, std::vector<std::string>{expand("{S}/me")});

  app.shell.calls.clear();
  using shell::ButtonState;
  using shell::MouseButton;
  // Of the button events tried here, only the left release may act; the left press and both
  // right-button events must make no shell call at all.
  for (auto [button, state] : {std::pair{MouseButton::Left, ButtonState::Pressed},
                               std::pair{MouseButton::Right, ButtonState::Released},
                               std::pair{MouseButton::Right, ButtonState::Pressed},
                               std::pair{MouseButton::Middle, ButtonState::Released}}) {
    app.tray.click(button, state);
  }
  EXPECT_TRUE(app.shell.calls.empty());
  // The window is visible from the "open" click, so it is hidden first; otherwise the last check
  // would prove nothing.
  app.shell.window("main").visible = false;
  app.tray.click(MouseButton::Left, ButtonState::Released);
  EXPECT_TRUE(app.shell.window("main").visible);
}

TEST_F(TrayTest, QuitUnknownAndUpdateItems) {
  FakeApp app;
  prepare(app);
  ASSERT_TRUE(build(app));
  app.shell.calls.clear();
  app.tray.activate("Quit");  // identifiers compare exactly
  // No update state is registered in this test, so the update item has nothing to act on and its
  // click makes no shell call.
  app.tray.activate("tray-check-update");
  app.tray.activate("");
  EXPECT_TRUE(app.shell.calls.empty());
  EXPECT_FALSE(app.shell.exit_code);
  app.tray.activate("quit");
  EXPECT_EQ(app.shell.exit_code, 0);
  EXPECT_TRUE(app.notifier.shown.empty());
}

TEST_F(TrayTest, QuitEndsProcessWhenLoopCannotBeAsked) {
  // The statement runs in a child process, so ending it does not end the test run. Exit code 3
  // means the build failed and 4 that the quit handler returned; only the handler ending the
  // process itself gives 0. std::_Exit skips destructors, so the child does not remove the data
  // directory through the fixture.
  EXPECT_EXIT(
      {
        FakeApp app;
        prepare(app);
        if (!build(app)) std::_Exit(3);
        app.shell.fail(testing::Op::Exit, "loop gone");
        app.tray.activate("quit");
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TrayTest, CheckUpdateItemRegisteredWithUpdateState) {
  FakeApp app;
  prepare(app);
  // Registration comes before the build, because the build adds its menu item to the update state
  // it finds in the context.
  register_auto_update(app.context);
  ASSERT_TRUE(build(app));
  ASSERT_EQ(app.context.auto_update->update_item_count(), 1u);
  auto item = app.tray.item("tray-check-update");
  app.context.auto_update->set_update_items("Checking for updates", false);
  EXPECT_EQ(item->text, "Checking for updates");
  EXPECT_FALSE(item->enabled);
  // No text means going back to the one the item was registered with.
  app.context.auto_update->set_update_items(std::nullopt, true);
  EXPECT_EQ(item->text, "Check for Updates");
  EXPECT_TRUE(item->enabled);
}

TEST_F(TrayTest, CreationFailuresEndTheBuild) {
  // The empty identifier covers entries made without one. Whichever entry fails, its error is
  // passed on unchanged and no icon is left without a complete menu.
  for (const std::string id :
       {"open", "", "add-task", "tray-check-update", "launch-at-login", "quit"}) {
    FakeApp app;
    prepare(app);
    app.tray.item_failures[id] = "no menu for " + id;
    auto built = build(app);
    ASSERT_FALSE(built) << id;
    EXPECT_EQ(built.error().message, "no menu for " + id);
    EXPECT_FALSE(app.tray.icon);
  }
  FakeApp app;
  prepare(app);
  // Here all the items succeed and the icon itself fails, which ends the build in the same way.
  app.tray.icon_failure = "no tray";
  auto built = build(app);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no tray");
}

// ---------------------------------------------------------------- update state

TEST(AutoUpdateState, RegisteredOnceAndKeptWhenPresent) {
  FakeApp app;
  register_auto_update(app.context);
  auto first = app.context.auto_update;
  ASSERT_TRUE(first);
  // A second registration keeps the existing object, so items already registered with it and
  // pointers already taken stay valid.
  register_auto_update(app.context);
  EXPECT_EQ(app.context.auto_update, first);
  EXPECT_EQ(first->state(), UpdateState::Idle);
  EXPECT_EQ(first->idle_ticks(), 0u);
}

// begin_work compares and moves in one step: it goes to Busy only from the state the caller names,
// and otherwise returns false and changes nothing. That is how a second caller is turned away
// while work is running.
TEST(AutoUpdateState, BeginWorkOnlyFromExpectedState) {
  AutoUpdate update;
  EXPECT_FALSE(update.begin_work(UpdateState::Ready));
  EXPECT_EQ(update.state(), UpdateState::Idle);
  EXPECT_TRUE(update.begin_work(UpdateState::Idle));
  EXPECT_EQ(update.state(), UpdateState::Busy);
  EXPECT_FALSE(update.begin_work(UpdateState::Idle));
  update.set_state(UpdateState::Ready);
  EXPECT_TRUE(update.begin_work(UpdateState::Ready));
  EXPECT_EQ(update.state(), UpdateState::Busy);
}

TEST(AutoUpdateState, IdleTicksCountAndReset) {
  AutoUpdate update;
  // The call returns the count including the new tick, so the first one gives 1, not 0.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(update.add_idle_tick(), static_cast<std::uint32_t>(i));
  update.reset_idle_ticks();
  EXPECT_EQ(update.idle_ticks(), 0u);
}

// Every registered item receives every change, whichever thread makes it, and each keeps its own
// resting text.
TEST(AutoUpdateState, ItemsChangeTogetherFromManyThreads) {
  AutoUpdate update;
  std::vector<std::shared_ptr<testing::FakeMenuItem>> items;
  for (const char* rest : {"Check for Updates", "Updates"}) {
    items.push_back(std::make_shared<testing::FakeMenuItem>(
        shell::MenuItemSpec{MenuItemKind::Item, "u", rest, true, false}));
    update.register_update_item(items.back(), rest);
  }
  // A null item is ignored and not counted, so the count below stays at 2.
  update.register_update_item(nullptr, "ignored");
  EXPECT_EQ(update.update_item_count(), 2u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&update, t] {
      for (int i = 0; i < 200; ++i) {
        // Threads 1 and 3 set "Busy" and disable the items, while 0 and 2 restore the resting
        // texts and enable them, so the calls compete with opposite values.
        update.set_update_items(t % 2 ? std::optional<std::string_view>("Busy") : std::nullopt,
                                t % 2 == 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The state after the join depends on thread timing; this last call, made by one thread, gives a
  // known result to check.
  update.set_update_items("Restart to update 1.2.3", true);
  for (const auto& item : items) {
    EXPECT_EQ(item->text, "Restart to update 1.2.3");
    EXPECT_TRUE(item->enabled);
    // Each call records two changes per item, one for the text and one for the enabled flag, even
    // when the value stays the same. Four threads with 200 calls each plus the final one make 801
    // calls, so 1602 changes; a lost update would break the count.
    EXPECT_EQ(item->changes.size(), 2u * (4 * 200 + 1));
  }
  // The two items were registered with different texts, so restoring them shows that the text is
  // kept per item.
  update.set_update_items(std::nullopt, false);
  EXPECT_EQ(items[0]->text, "Check for Updates");
  EXPECT_EQ(items[1]->text, "Updates");
}

}  // namespace
}  // namespace quorvel
