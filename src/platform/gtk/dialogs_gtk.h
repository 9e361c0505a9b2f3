// Message dialogs on GTK: built and shown on the event loop while the asking thread waits.
#pragma once

#include "shell/services.h"
#include "shell/window_shell.h"

namespace quorvel::gtk {

class GtkDialogService final : public shell::DialogService {
 public:
  explicit GtkDialogService(shell::WindowShell& shell) : shell_(shell) {}
  // Not on the event-loop thread: it would wait for itself.
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec& dialog) override;

 private:
  shell::WindowShell& shell_;
};

}  // namespace quorvel::gtk
