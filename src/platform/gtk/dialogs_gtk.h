// Message dialogs on GTK: built and shown on the event loop while the asking thread waits.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "shell/services.h"
#include "shell/window_shell.h"

namespace quorvel::gtk {

class GtkDialogService final : public shell::DialogService {
 public:
  explicit GtkDialogService(shell::WindowShell& shell) : shell_(shell) {}
  // Not on the event-loop thread: it would wait for itself.
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec& dialog) override;
  void end() override;

  struct PendingDialog;

 private:
  shell::WindowShell& shell_;
  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::weak_ptr<PendingDialog>> waiting_;
};

}  // namespace quorvel::gtk
