// Closing a window only hides it; the first close of the main window explains once
// that the application keeps running in the tray.
#pragma once

#include <string_view>

#include "core/app_context.h"
#include "shell/window_shell.h"

namespace quorvel {

// Hides the window and vetoes the close; for "main", shows the first-close hint once
// per user profile (the "close-to-tray-hint-shown" marker).
shell::CloseDecision handle_close_request(AppContext& app, std::string_view label);

}  // namespace quorvel
