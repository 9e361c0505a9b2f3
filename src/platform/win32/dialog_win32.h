// Native message dialogs: a task dialog with the given buttons (a message box where the task
// dialog is not available), with no owner window, on the calling thread.
#pragma once

#include "shell/services.h"

namespace quorvel::win32 {

// The command id of the button at `index` in a task dialog shown by the service.
inline constexpr int first_dialog_button_id = 1000;

class TaskDialogService final : public shell::DialogService {
 public:
  // Blocks the calling thread (never the event loop's) until the dialog is closed.
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec& dialog) override;
};

}  // namespace quorvel::win32
