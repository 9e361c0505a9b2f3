// Message dialogs on GTK: built and shown on the event loop while the asking thread waits,
// transient for and modal to their owner window.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/gtk/window_shell_gtk.h"
#include "shell/services.h"

namespace quorvel::gtk {

class GtkDialogService final : public shell::DialogService {
 public:
  explicit GtkDialogService(GtkWindowShell& shell) : shell_(shell) {}
  // Not on the event-loop thread: it would wait for itself.
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec& dialog) override;
  void end() override;

  struct PendingDialog;

 private:
  GtkWindowShell& shell_;
  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::weak_ptr<PendingDialog>> waiting_;
};

}  // namespace quorvel::gtk
