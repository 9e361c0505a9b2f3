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

// The expected keys are spelled out here instead of being read from application_shortcuts, so
// changing a binding in the application fails these tests until the expectation changes too.
constexpr shell::Shortcut kAddTaskKeys{true, true, shell::ShortcutKey::Space};
constexpr shell::Shortcut kPreviewKeys{true, true, shell::ShortcutKey::Y};

// Events reach the handlers in two ways: fire() finds registrations by their shortcut, while
// deliver() hands any event to a chosen registration, which is the only way to send a handler keys
// that are not its own.
TEST(Shortcuts, RegisteredInOrderAndActOnlyOnOwnPress) {
  FakeApp app;
  ASSERT_TRUE(build_capture_window(app.context));
  ASSERT_TRUE(build_preview_window(app.context));
  EXPECT_EQ(register_shortcuts(app.context), AddTaskShortcut::Registered);
  ASSERT_EQ(app.shortcuts.registrations.size(), 2u);
  EXPECT_EQ(app.shortcuts.registrations[0].shortcut, kAddTaskKeys);
  EXPECT_EQ(app.shortcuts.registrations[1].shortcut, kPreviewKeys);

  // Releases, and events of other shortcuts, do nothing.
  app.shell.calls.clear();
  // The call log was emptied after the windows were built, so the check below covers just these
  // four events.
  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Released);
  // Registration 0 belongs to add-task and 1 to the preview, so each handler gets the other's keys
  // here and has to compare the shortcut itself.
  app.shortcuts.deliver(0, kPreviewKeys, shell::KeyState::Pressed);
  app.shortcuts.deliver(1, kAddTaskKeys, shell::KeyState::Pressed);
  app.shortcuts.deliver(0, shell::Shortcut{true, false, shell::ShortcutKey::Space},
                        shell::KeyState::Pressed);
  // Visibility queries are logged too, so an empty log means the handlers did not even look at a
  // window.
  EXPECT_TRUE(app.shell.calls.empty());

  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Pressed);
  EXPECT_TRUE(app.shell.window("capture").visible);
  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Released);
  EXPECT_TRUE(app.shell.window("capture").visible);
  // The overlays replace each other: pressing the preview keys hides capture, and pressing the
  // add-task keys below swaps them back.
  app.shortcuts.fire(kPreviewKeys, shell::KeyState::Pressed);
  EXPECT_FALSE(app.shell.window("capture").visible);
  EXPECT_TRUE(app.shell.window("preview").visible);
  app.shortcuts.fire(kAddTaskKeys, shell::KeyState::Pressed);
  EXPECT_TRUE(app.shell.window("capture").visible);
  EXPECT_FALSE(app.shell.window("preview").visible);
}

// The return value speaks for add-task alone. In the third row the preview fails and a line is
// logged, yet the result is still Registered.
TEST(Shortcuts, FailuresAreLoggedAndOnlyAddTaskIsReported) {
  struct Case {
    bool add_task_taken, preview_taken;
    AddTaskShortcut result;
    std::string log;
  };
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
    // A new application for each row keeps injected failures and recorded registrations from
    // leaking into the next one.
    FakeApp app;
    if (c.add_task_taken) app.shortcuts.fail(kAddTaskKeys, "taken by another client");
    if (c.preview_taken) app.shortcuts.fail(kPreviewKeys, "taken by another client");
    testing::StderrCapture capture;
    EXPECT_EQ(register_shortcuts(app.context), c.result);
    EXPECT_EQ(capture.take(), c.log);
    // The fake records failed attempts as well, so the count is 2 in all four rows.
    EXPECT_EQ(app.shortcuts.registrations.size(), 2u) << "the second is tried regardless";
  }
}

// What the platform binds comes from the feature: ids, catalog texts in the user's language,
// and the command users can bind instead.
TEST(Shortcuts, RegistrationsCarryTheirDescriptionInTheUsersLanguage) {
  // The names cover a hyphenated tag, an underscore form and a bare language without a region.
  const std::vector<std::pair<std::vector<std::string>, Language>> cases = {
      {{"ja-JP"}, Language::Japanese},
      {{"en_US"}, Language::English},
      {{"vi"}, Language::Vietnamese},
  };
  for (const auto& [names, language] : cases) {
    FakeApp app;
    // The languages have to be in place before register_shortcuts(), because the texts are chosen
    // during that call.
    app.system.languages = names;
    register_shortcuts(app.context);
    ASSERT_EQ(app.shortcuts.registrations.size(), 2u);
    const auto& add_task = app.shortcuts.registrations[0].description;
    const auto& preview = app.shortcuts.registrations[1].description;
    EXPECT_EQ(add_task.id, "add-task");
    EXPECT_EQ(add_task.keys, kAddTaskKeys);
    EXPECT_EQ(add_task.description, text_in(language, MessageKey::AddTaskShortcutDescription));
    EXPECT_EQ(add_task.command, "quorvel-desktop --toggle-capture");
    EXPECT_EQ(preview.id, "task-preview");
    EXPECT_EQ(preview.keys, kPreviewKeys);
    EXPECT_EQ(preview.description, text_in(language, MessageKey::TaskPreviewShortcutDescription));
    EXPECT_EQ(preview.command, "quorvel-desktop --toggle-preview");
    // Without this, two catalog entries holding the same text would still pass the comparisons
    // above.
    EXPECT_NE(add_task.description, preview.description);
  }
}

// The command a description names is the one a launch understands.
TEST(Shortcuts, EachDescribedCommandRunsItsShortcutsToggle) {
  // Looping over the application's own table means a shortcut added there is checked without
  // touching this test.
  for (const auto& shortcut : application_shortcuts) {
    SCOPED_TRACE(std::string(shortcut.id));
    const std::string command = describe_shortcut(shortcut, Language::English).command;
    // Keeps what follows the first space: "quorvel-desktop --toggle-capture" gives
    // "--toggle-capture".
    const std::string argument = command.substr(command.find(' ') + 1);
    EXPECT_EQ(toggle_command({"quorvel-desktop", argument}), shortcut.toggle);
    EXPECT_EQ(toggle_command({argument}), std::nullopt) << "the program path is no command";
  }
  // With both toggles present, the one that comes first on the command line is expected.
  EXPECT_EQ(toggle_command({"prog", "--toggle-preview", "--toggle-capture"}),
            ShortcutToggle::Preview);
  // Matching is exact: neither different letter case nor a longer word with the right beginning
  // counts.
  EXPECT_EQ(toggle_command({"prog", "--Toggle-Capture", "--toggle-capturex"}), std::nullopt);
}

}  // namespace
}  // namespace quorvel
