// The tray icon, its menu, and launch at login from the tray.
#pragma once

#include "app/app_context.h"
#include "shell/error.h"
#include "windows/aux_windows.h"

namespace quorvel {

// Builds the menu (with the first-start launch-at-login default) and the tray icon.
Status build_tray(AppContext& app, AddTaskShortcut add_task_shortcut);

}  // namespace quorvel
