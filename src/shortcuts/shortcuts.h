// Feature interface: the global shortcuts, what they are called, and whether the add-task one
// could be taken.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/catalog.h"

namespace quorvel {

// The window a shortcut, or the command that stands in for it, toggles.
enum class ShortcutToggle { Capture, Preview };

// One of the application's global shortcuts: its id, keys, the catalog text that describes
// it, and the argument of the command line that does the same.
struct ApplicationShortcut {
  std::string_view id;
  shell::Shortcut keys;
  MessageKey description;
  std::string_view argument;
  ShortcutToggle toggle;
};

inline constexpr std::array<ApplicationShortcut, 2> application_shortcuts{{
    {"add-task",
     {.control = true, .shift = true, .key = shell::ShortcutKey::Space},
     MessageKey::AddTaskShortcutDescription,
     "--toggle-capture",
     ShortcutToggle::Capture},
    {"task-preview",
     {.control = true, .shift = true, .key = shell::ShortcutKey::Y},
     MessageKey::TaskPreviewShortcutDescription,
     "--toggle-preview",
     ShortcutToggle::Preview},
}};

// What the platform is given to bind: the description in `language`, and the whole command
// line ("quorvel-desktop --toggle-capture").
shell::ShortcutDescription describe_shortcut(const ApplicationShortcut& shortcut,
                                             Language language);
// The toggle a launch's arguments ask for: one of the shortcuts' arguments anywhere after the
// program path, whole and case-sensitive; the first one found counts.
std::optional<ShortcutToggle> toggle_command(const std::vector<std::string>& arguments);
void run_toggle(AppContext& app, ShortcutToggle toggle);

enum class AddTaskShortcut { Registered, Unavailable };
// Registers the application's shortcuts, in order, with their toggles.
AddTaskShortcut register_shortcuts(AppContext& app);
// Where the desktop binds the shortcuts after start-up or changes them later: every later
// failure is logged as at registration, and `changed` hears each change of the add-task
// shortcut's state (on the event-loop thread).
void follow_add_task_shortcut(AppContext& app, std::function<void(AddTaskShortcut)> changed);

}  // namespace quorvel
