// The tray icon, its menu, and launch at login from the tray.
#pragma once

#include <functional>
#include <memory>

#include "core/app_context.h"
#include "shell/error.h"
#include "shell/services.h"
#include "shortcuts/shortcuts.h"

namespace quorvel {

// Makes the launch-at-login controller; nothing when there can be none.
using LaunchAtLoginFactory = std::function<std::unique_ptr<shell::LaunchAtLogin>()>;

// The controller for the running executable; nothing when its path cannot be read.
std::unique_ptr<shell::LaunchAtLogin> launch_at_login_for_running_executable(
    const shell::SystemFacts& system);

// Builds the menu (with the first-start launch-at-login default) and the tray icon.
Status build_tray(AppContext& app, AddTaskShortcut add_task_shortcut);
Status build_tray(AppContext& app, AddTaskShortcut add_task_shortcut,
                  const LaunchAtLoginFactory& make_launch_at_login);

// Where the "tray-check-update" item hands over. The manual update check is not built
// yet, so activating the item does nothing for now.
void start_manual_update_check(AppContext& app);

}  // namespace quorvel
