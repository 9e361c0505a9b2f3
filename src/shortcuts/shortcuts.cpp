/*
 * Turns one constant table of shortcuts into platform registrations, launch-argument toggles and
 * state reports. A key press passes through the handler from on_press to run_toggle, while
 * toggle_command only finds the toggle that a launch asks for. Registration and the later state
 * listener share the same failure texts, and both single out the add-task entry, whose state is
 * the only one passed on to callers.
 */
#include "shortcuts/shortcuts.h"

#include <functional>

#include "core/config.h"
#include "core/log.h"
#include "windows/aux_windows.h"

namespace quorvel {

namespace {

// Entries are recognised by address, so loops over the table must bind by reference: a copied
// entry would never match. The index relies on add-task staying first in the table.
const ApplicationShortcut& add_task_shortcut = application_shortcuts[0];

// Acts only on a press of its own shortcut. Releases may arrive on another thread and
// return before touching anything.
shell::ShortcutHandler on_press(AppContext& app, const ApplicationShortcut& own) {
  // Holding `own` by reference works because the table has static storage; `app` must outlive the
  // handler.
  return [&app, &own](const shell::Shortcut& shortcut, shell::KeyState state) {
    if (state != shell::KeyState::Pressed || !(shortcut == own.keys)) return;
    run_toggle(app, own.toggle);
  };
}

std::string_view failure_of(const ApplicationShortcut& shortcut) {
  return &shortcut == &add_task_shortcut ? "global shortcut unavailable"
                                         : "task preview shortcut unavailable";
}

}  // namespace

shell::ShortcutDescription describe_shortcut(const ApplicationShortcut& shortcut,
                                             Language language) {
  return shell::ShortcutDescription{
      .id = std::string(shortcut.id),
      .keys = shortcut.keys,
      .description = std::string(text_in(language, shortcut.description)),
      .command = std::string(identity::package_name) + " " + std::string(shortcut.argument),
  };
}

std::optional<ShortcutToggle> toggle_command(const std::vector<std::string>& arguments) {
  // Argument order decides, not table order: "--toggle-preview --toggle-capture" gives Preview.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    for (const auto& shortcut : application_shortcuts)
      if (arguments[i] == shortcut.argument) return shortcut.toggle;
  }
  return std::nullopt;
}

void run_toggle(AppContext& app, ShortcutToggle toggle) {
  switch (toggle) {
    case ShortcutToggle::Capture:
      toggle_capture_window(app);
      return;
    case ShortcutToggle::Preview:
      toggle_preview_window(app);
      return;
  }
}

void follow_add_task_shortcut(AppContext& app, std::function<void(AddTaskShortcut)> changed) {
  app.shortcuts.on_state_changed(
      [changed = std::move(changed)](const shell::Shortcut& keys, const Status& state) {
        for (const auto& shortcut : application_shortcuts) {
          if (!(keys == shortcut.keys)) continue;
          if (!state) log_error(failure_of(shortcut), state.error());
          // `changed` may be empty, as it is from register_shortcuts, and calling an empty
          // std::function throws.
          if (&shortcut == &add_task_shortcut && changed)
            changed(state ? AddTaskShortcut::Registered : AddTaskShortcut::Unavailable);
          return;
        }
      });
}

AddTaskShortcut register_shortcuts(AppContext& app) {
  // Listening starts before the first registration, so a state reported while registering is
  // already logged.
  follow_add_task_shortcut(app, {});
  const Language language = preferred_language(app.system);
  AddTaskShortcut result = AddTaskShortcut::Registered;
  for (const auto& shortcut : application_shortcuts) {
    if (auto registered = app.shortcuts.register_shortcut(describe_shortcut(shortcut, language),
                                                          on_press(app, shortcut));
        !registered) {
      // A failure does not end the loop, so the other shortcut is still tried; a failed preview
      // shortcut is logged but leaves the result unchanged.
      log_error(failure_of(shortcut), registered.error());
      if (&shortcut == &add_task_shortcut) result = AddTaskShortcut::Unavailable;
    }
  }
  return result;
}

}  // namespace quorvel
