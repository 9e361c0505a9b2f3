// The global shortcuts: registration order, failures, and the toggles they drive.
#include "shortcuts/shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_shell.h"
#include "windows/aux_windows.h"

namespace quorvel {
namespace {

using testing::FakeApp;

constexpr shell::Shortcut kAddTaskKeys{true, true, shell::ShortcutKey::Space};
constexpr shell::Shortcut kPreviewKeys{true, true, shell::ShortcutKey::Y};

TEST(Shortcuts, RegisteredInOrderAndActOnlyOnOwnPress) {
  FakeApp app;
  // Both windows must exist before the presses below, because window() throws for a label that is
  // not open.
  ASSERT_TRUE(build_capture_window(app.context));
  ASSERT_TRUE(build_preview_window(app.context));
  EXPECT_EQ(register_shortcuts(app.context), AddTaskShortcut::Registered);
  ASSERT_EQ(app.shortcuts.registrations.size(), 2u);
  EXPECT_EQ(app.shortcuts.registrations[0].shortcut, kAddTaskKeys);
  EXPECT_EQ(app.shortcuts.registrations[1].shortcut, kPreviewKeys);

  // Releases, and events of other shortcuts, do nothing.
  app.shell.calls.clear();
  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Released);
  // deliver() skips the matching done by fire(), so registration 0 receives the preview keys and
  // its handler has to reject them itself.
  app.shortcuts.deliver(0, kPreviewKeys, shell::KeyState::Pressed);
  app.shortcuts.deliver(1, kAddTaskKeys, shell::KeyState::Pressed);
  // This differs from kAddTaskKeys only in the second flag, so a handler that compared just the
  // key would fail here.
  app.shortcuts.deliver(0, shell::Shortcut{true, false, shell::ShortcutKey::Space},
                        shell::KeyState::Pressed);
  // The log also holds queries such as is_visible, so an ignored event may not make those either.
  EXPECT_TRUE(app.shell.calls.empty());

  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Pressed);
  EXPECT_TRUE(app.shell.window("capture").visible);
  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Released);
  EXPECT_TRUE(app.shell.window("capture").visible);
  // Showing one window hides the other; the press of kAddTaskKeys below checks the same exchange
  // in the opposite direction.
  app.shortcuts.fire(kPreviewKeys, shell::KeyState::Pressed);
  EXPECT_FALSE(app.shell.window("capture").visible);
  EXPECT_TRUE(app.shell.window("preview").visible);
  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Pressed);
  EXPECT_TRUE(app.shell.window("capture").visible);
  EXPECT_FALSE(app.shell.window("preview").visible);
}

TEST(Shortcuts, FailuresAreLoggedAndOnlyAddTaskIsReported) {
  struct Case {
    bool add_task_taken, preview_taken;
    AddTaskShortcut result;
    std::string log;
  };
  // The result follows add_task_taken alone: {false, true} logs a line and still expects
  // Registered.
  const std::vector<Case> cases = {
      {false, false, AddTaskShortcut::Registered, ""},
      {true, false, AddTaskShortcut::Unavailable,
       "[quorvel] global shortcut unavailable: taken by another client\n"},
      {false, true, AddTaskShortcut::Registered,
       "[quorvel] task preview shortcut unavailable: taken by another client\n"},
      {true, true, AddTaskShortcut::Unavailable,
       "[quorvel] global shortcut unavailable: taken by another client\n"
       "[quorvel] task preview shortcut unavailable: taken by another client\n"},
  };
  for (const auto& c : cases) {
    // Injected failures and registrations accumulate in the fakes, so each case starts from a new
    // app.
    FakeApp app;
    if (c.add_task_taken) app.shortcuts.fail(kAddTaskKeys, "taken by another client");
    if (c.preview_taken) app.shortcuts.fail(kPreviewKeys, "taken by another client");
    testing::StderrCapture capture;
    EXPECT_EQ(register_shortcuts(app.context), c.result);
    // The comparison is exact, so with both taken the add-task line must come first.
    EXPECT_EQ(capture.take(), c.log);
    // Failed attempts are recorded too, hence 2 even when both registrations fail.
    EXPECT_EQ(app.shortcuts.registrations.size(), 2u) << "the second is tried regardless";
  }
}

}  // namespace
}  // namespace quorvel
