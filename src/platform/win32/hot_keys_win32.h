// Global shortcuts as system hot keys (RegisterHotKey) on a hidden message window.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/win32/handles.h"
#include "shell/services.h"

namespace quorvel::win32 {

// The virtual key of a shortcut key: VK_SPACE (0x20) or the letter key Y (0x59).
UINT virtual_key(shell::ShortcutKey key);
// The RegisterHotKey modifiers: Control and Shift as asked, always MOD_NOREPEAT so that
// holding the keys down gives one press.
UINT hot_key_modifiers(const shell::Shortcut& shortcut);

class HotKeyService final : public shell::GlobalShortcuts {
 public:
  // Creates the message window on the calling thread, whose message loop then delivers the
  // presses; call it on the event-loop thread.
  static Result<std::unique_ptr<HotKeyService>> create();
  ~HotKeyService() override;

  // Windows reports no releases of hot keys: handlers get pressed events only.
  Status register_shortcut(const shell::ShortcutDescription& shortcut,
                           shell::ShortcutHandler handler) override;

  HWND window() const { return window_.get(); }

 private:
  HotKeyService() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void on_hot_key(int id);

  struct Entry {
    int id;
    shell::Shortcut shortcut;
    shell::ShortcutHandler handler;
  };
  UniqueWindow window_;
  std::vector<Entry> entries_;
};

}  // namespace quorvel::win32
