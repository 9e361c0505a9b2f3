// Native message dialogs: a task dialog with the given buttons (a message box where the task
// dialog is not available), owned by the window the dialog names, on the calling thread.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/services.h"

namespace quorvel::win32 {

// The command id of the button at `index` in a task dialog shown by the service.
inline constexpr int first_dialog_button_id = 1000;

// The message box that stands in for a task dialog has OK (with two labels, OK and Cancel):
// OK is the first label; Cancel, Esc and the close box choose nothing.
std::optional<std::string> message_box_answer(int answer, const shell::DialogSpec& dialog);

class TaskDialogService final : public shell::DialogService {
 public:
  // The native window of a label, or null; safe from any thread.
  using OwnerLookup = std::function<HWND(std::string_view label)>;
  // Set before the first dialog; without one, dialogs have no owner.
  void set_owner_lookup(OwnerLookup lookup) { owner_lookup_ = std::move(lookup); }
  // The window a dialog belongs to: its owner, when that window exists and is shown.
  HWND owner_of(const shell::DialogSpec& dialog) const;

  // Blocks the calling thread (never the event loop's) until the dialog is closed.
  Result<std::optional<std::string>> show_message_dialog(const shell::DialogSpec& dialog) override;
  // Closes every open task dialog (nothing chosen) and answers later ones at once.
  void end() override;

  // Called by the task dialogs from C.
  void opened(HWND dialog);
  void closed(HWND dialog);

 private:
  OwnerLookup owner_lookup_;
  std::mutex mutex_;
  bool ended_ = false;
  std::set<HWND> open_;
};

}  // namespace quorvel::win32
