/*
 * Claims two global key combinations, one toggling the capture window and one the preview window.
 * Each registration gets its own handler, which filters events down to presses of that combination
 * before calling its toggle. The caller learns only how the first registration went; a failure of
 * the second leaves just a log line.
 */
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
  // app is captured by reference, so it must outlive the registration; own and toggle are copied.
  return [&app, own, toggle](const shell::Shortcut& shortcut, shell::KeyState state) {
    if (state != shell::KeyState::Pressed || !(shortcut == own)) return;
    toggle(app);
  };
}

}  // namespace

AddTaskShortcut register_shortcuts(AppContext& app) {
  AddTaskShortcut result = AddTaskShortcut::Registered;
  if (auto registered = app.shortcuts.register_shortcut(
          add_task_shortcut, on_press(app, add_task_shortcut, toggle_capture_window));
      !registered) {
    log_error("global shortcut unavailable", registered.error());
    result = AddTaskShortcut::Unavailable;
  }
  if (auto registered = app.shortcuts.register_shortcut(
          task_preview_shortcut, on_press(app, task_preview_shortcut, toggle_preview_window));
      !registered) {
    log_error("task preview shortcut unavailable", registered.error());
  }
  return result;
}

}  // namespace quorvel
