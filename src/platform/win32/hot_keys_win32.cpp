#include "platform/win32/hot_keys_win32.h"

#include <string>

#include "platform/win32/error_win32.h"

namespace quorvel::win32 {
namespace {

constexpr wchar_t window_class_name[] = L"quorvel.hot-keys";

// Used for error messages. Like virtual_key, it takes a key other than Space as Y, so a new
// ShortcutKey needs a case in both.
std::string shortcut_name(const shell::Shortcut& shortcut) {
  std::string name;
  if (shortcut.control) name += "Ctrl+";
  if (shortcut.shift) name += "Shift+";
  name += shortcut.key == shell::ShortcutKey::Space ? "Space" : "Y";
  return name;
}

}  // namespace

UINT virtual_key(shell::ShortcutKey key) {
  return key == shell::ShortcutKey::Space ? VK_SPACE : 0x59;
}

// Ctrl+Shift+Y gives 0x4000 (MOD_NOREPEAT) + 0x2 + 0x4 = 0x4006.
UINT hot_key_modifiers(const shell::Shortcut& shortcut) {
  UINT modifiers = MOD_NOREPEAT;
  if (shortcut.control) modifiers |= MOD_CONTROL;
  if (shortcut.shift) modifiers |= MOD_SHIFT;
  return modifiers;
}

Result<std::unique_ptr<HotKeyService>> HotKeyService::create() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &HotKeyService::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = window_class_name;
  // The class stays registered after a service is gone, so a later create finds it and goes on.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return win32_failure("cannot register the hot-key window class", GetLastError());
  }
  std::unique_ptr<HotKeyService> service(new HotKeyService());
  HWND window = CreateWindowExW(0, window_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, service.get());
  if (window == nullptr) return win32_failure("cannot create the hot-key window", GetLastError());
  service->window_.reset(window);
  return service;
}

HotKeyService::~HotKeyService() {
  // The window still exists here, because members are destroyed after this body; UnregisterHotKey
  // needs its handle.
  for (const Entry& entry : entries_) UnregisterHotKey(window_.get(), entry.id);
}

Status HotKeyService::register_shortcut(const shell::ShortcutDescription& description,
                                        shell::ShortcutHandler handler) {
  const shell::Shortcut& shortcut = description.keys;
  const int id = static_cast<int>(entries_.size()) + 1;
  if (!RegisterHotKey(window_.get(), id, hot_key_modifiers(shortcut), virtual_key(shortcut.key))) {
    return win32_failure("cannot register " + shortcut_name(shortcut), GetLastError());
  }
  entries_.push_back(Entry{id, shortcut, std::move(handler)});
  return {};
}

void HotKeyService::on_hot_key(int id) {
  for (const Entry& entry : entries_) {
    if (entry.id == id && entry.handler) entry.handler(entry.shortcut, shell::KeyState::Pressed);
  }
}

LRESULT CALLBACK HotKeyService::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  // Called from the system's message dispatch: nothing may escape into it.
  try {
    // WM_NCCREATE brings the pointer given to CreateWindowExW. It then goes on to DefWindowProcW,
    // whose result lets the creation continue.
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_HOTKEY) {
      auto* service = reinterpret_cast<HotKeyService*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (service != nullptr) service->on_hot_key(static_cast<int>(wparam));
      return 0;
    }
  } catch (...) {
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorvel::win32
