#include "shortcuts/shortcuts.h"

#include <functional>

#include "core/log.h"
#include "windows/aux_windows.h"

namespace quorvel {

namespace {

constexpr shell::Shortcut add_task_shortcut{
    .control = true, .shift = true, .key = shell::ShortcutKey::Space};
constexpr shell::Shortcut task_preview_shortcut{
    .control = true, .shift = true, .key = shell::ShortcutKey::Y};

// Acts only on a press of its own shortcut. Releases may arrive on another thread and
// return before touching anything.
shell::ShortcutHandler on_press(AppContext& app, shell::Shortcut own, void (*toggle)(AppContext&)) {
  return [&app, own, toggle](const shell::Shortcut& shortcut, shell::KeyState state) {
    if (state != shell::KeyState::Pressed || !(shortcut == own)) return;
    toggle(app);
  };
}

constexpr std::string_view add_task_failure = "global shortcut unavailable";
constexpr std::string_view task_preview_failure = "task preview shortcut unavailable";

}  // namespace

void follow_add_task_shortcut(AppContext& app, std::function<void(AddTaskShortcut)> changed) {
  app.shortcuts.on_state_changed(
      [changed = std::move(changed)](const shell::Shortcut& shortcut, const Status& state) {
        const bool add_task = shortcut == add_task_shortcut;
        if (!add_task && !(shortcut == task_preview_shortcut)) return;
        if (!state) log_error(add_task ? add_task_failure : task_preview_failure, state.error());
        if (add_task && changed)
          changed(state ? AddTaskShortcut::Registered : AddTaskShortcut::Unavailable);
      });
}

AddTaskShortcut register_shortcuts(AppContext& app) {
  follow_add_task_shortcut(app, {});
  AddTaskShortcut result = AddTaskShortcut::Registered;
  if (auto registered = app.shortcuts.register_shortcut(
          add_task_shortcut, on_press(app, add_task_shortcut, toggle_capture_window));
      !registered) {
    log_error(add_task_failure, registered.error());
    result = AddTaskShortcut::Unavailable;
  }
  if (auto registered = app.shortcuts.register_shortcut(
          task_preview_shortcut, on_press(app, task_preview_shortcut, toggle_preview_window));
      !registered) {
    log_error(task_preview_failure, registered.error());
  }
  return result;
}

}  // namespace quorvel
