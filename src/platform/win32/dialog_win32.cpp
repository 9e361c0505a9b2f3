#include "platform/win32/dialog_win32.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <vector>

#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {
namespace {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect lives in version 6 of the common controls, which the application manifest
// selects; looked up at run time so that a program without that manifest still starts.
TaskDialogFunction task_dialog_function() {
  // The library is not freed again, because the returned pointer is valid only while it stays
  // loaded.
  HMODULE module = LoadLibraryW(L"comctl32.dll");
  if (module == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")));
}

Result<std::optional<std::string>> show_message_box(const shell::DialogSpec& dialog, HWND owner,
                                                    const std::wstring& title,
                                                    const std::wstring& message) {
  UINT type = dialog.icon == shell::DialogIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
  type |= dialog.buttons.size() >= 2 ? MB_OKCANCEL : MB_OK;
  // Owned, the box is modal to its owner; without one, to the thread's windows.
  type |= MB_SETFOREGROUND | (owner != nullptr ? 0 : MB_TASKMODAL);
  const int answer = MessageBoxW(owner, message.c_str(), title.c_str(), type);
  if (answer == 0) return win32_failure("cannot show the dialog", GetLastError());
  return message_box_answer(answer, dialog);
}

// Task dialog notifications, from C: nothing may escape.
HRESULT CALLBACK on_task_dialog(HWND window, UINT notification, WPARAM, LPARAM,
                                LONG_PTR service) noexcept {
  try {
    auto* owner = reinterpret_cast<TaskDialogService*>(service);
    if (notification == TDN_CREATED) owner->opened(window);
    if (notification == TDN_DESTROYED) owner->closed(window);
  } catch (...) {
  }
  return S_OK;
}

}  // namespace

std::optional<std::string> message_box_answer(int answer, const shell::DialogSpec& dialog) {
  // Cancel cannot stand for a second label: Esc and the close box answer Cancel as well, and
  // closing a dialog must choose nothing.
  if (answer == IDOK && !dialog.buttons.empty()) return dialog.buttons[0];
  return std::nullopt;
}

void TaskDialogService::opened(HWND dialog) {
  std::lock_guard lock(mutex_);
  open_.insert(dialog);
  // Opened while the application ends: closed at once.
  if (ended_) PostMessageW(dialog, WM_CLOSE, 0, 0);
}

HWND TaskDialogService::owner_of(const shell::DialogSpec& dialog) const {
  if (dialog.owner.empty() || !owner_lookup_) return nullptr;
  // A hidden owner would hide the dialog's taskbar button with it: then it stands alone.
  HWND owner = owner_lookup_(dialog.owner);
  return owner != nullptr && IsWindow(owner) && IsWindowVisible(owner) ? owner : nullptr;
}

void TaskDialogService::closed(HWND dialog) {
  std::lock_guard lock(mutex_);
  open_.erase(dialog);
}

void TaskDialogService::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  // TDF_ALLOW_DIALOG_CANCELLATION: closing answers as the close box does, nothing chosen.
  for (HWND dialog : open_) PostMessageW(dialog, WM_CLOSE, 0, 0);
}

Result<std::optional<std::string>> TaskDialogService::show_message_dialog(
    const shell::DialogSpec& dialog) {
  const auto title = utf8_to_utf16(dialog.title);
  const auto message = utf8_to_utf16(dialog.message);
  if (!title || !message) return fail("the dialog text is not valid UTF-8");
  std::vector<std::wstring> labels;
  for (const auto& button : dialog.buttons) {
    auto label = utf8_to_utf16(button);
    if (!label) return fail("a button label is not valid UTF-8");
    labels.push_back(std::move(*label));
  }

  {
    std::lock_guard lock(mutex_);
    if (ended_) return std::optional<std::string>();
  }
  // Owned by its window, the dialog is modal to it (the owner is disabled while it is up) and
  // centred over it.
  HWND owner = owner_of(dialog);
  static const TaskDialogFunction task_dialog = task_dialog_function();
  if (task_dialog == nullptr) return show_message_box(dialog, owner, *title, *message);

  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < labels.size(); ++i)
    buttons.push_back(
        TASKDIALOG_BUTTON{first_dialog_button_id + static_cast<int>(i), labels[i].c_str()});
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title->c_str();
  config.pszContent = message->c_str();
  config.pfCallback = on_task_dialog;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
  config.pszMainIcon =
      dialog.icon == shell::DialogIcon::Warning ? TD_WARNING_ICON : TD_INFORMATION_ICON;
  if (buttons.empty()) {
    config.dwCommonButtons = TDCBF_OK_BUTTON;
  } else {
    config.pButtons = buttons.data();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.nDefaultButton = first_dialog_button_id;
  }
  int pressed = 0;
  const HRESULT result = task_dialog(&config, &pressed, nullptr, nullptr);
  if (FAILED(result)) {
    // Out of resources or no version 6 after all: the message box still asks the question.
    return show_message_box(dialog, owner, *title, *message);
  }
  const int index = pressed - first_dialog_button_id;
  if (index >= 0 && static_cast<std::size_t>(index) < dialog.buttons.size())
    return std::optional<std::string>(dialog.buttons[static_cast<std::size_t>(index)]);
  return std::optional<std::string>();
}

}  // namespace quorvel::win32
