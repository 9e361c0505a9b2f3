// Feature interface: the global shortcuts and whether the add-task one could be taken.
#pragma once

#include "core/app_context.h"

namespace quorvel {

enum class AddTaskShortcut { Registered, Unavailable };
// Registers Ctrl+Shift+Space and Ctrl+Shift+Y with their toggles.
AddTaskShortcut register_shortcuts(AppContext& app);

}  // namespace quorvel
