// Feature interface: the global shortcuts and whether the add-task one could be taken.
#pragma once

#include <functional>

#include "core/app_context.h"

namespace quorvel {

enum class AddTaskShortcut { Registered, Unavailable };
// Registers Ctrl+Shift+Space and Ctrl+Shift+Y with their toggles.
AddTaskShortcut register_shortcuts(AppContext& app);
// Where the desktop binds the shortcuts after start-up or changes them later: every later
// failure is logged as at registration, and `changed` hears each change of the add-task
// shortcut's state (on the event-loop thread).
void follow_add_task_shortcut(AppContext& app, std::function<void(AddTaskShortcut)> changed);

}  // namespace quorvel
