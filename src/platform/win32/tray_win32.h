// The tray icon and its menu on Shell_NotifyIconW (version 4), and the notifications shown as
// its balloons (system notifications on current Windows).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/handles.h"
#include "shell/services.h"

namespace quorvel::win32 {

class Win32MenuItem;

// The window messages of the tray window, public for the tests that drive it.
inline constexpr UINT tray_callback_message = WM_APP + 20;
inline constexpr UINT tray_apply_message = WM_APP + 21;
inline constexpr UINT tray_icon_id = 1;

class Win32Tray final : public shell::TrayService {
 public:
  // Creates the tray's hidden window on the calling thread (the event-loop thread), whose
  // message loop then delivers clicks and menu commands.
  static Result<std::unique_ptr<Win32Tray>> create();
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  Result<std::shared_ptr<shell::MenuItem>> create_menu_item(
      const shell::MenuItemSpec& definition) override;
  Status create_tray_icon(shell::TrayIconSpec definition,
                          std::vector<std::shared_ptr<shell::MenuItem>> menu) override;
  // Any thread: the notification area takes the change as a message.
  Status set_tray_tooltip(std::string_view tooltip) override;
  std::string tooltip() const;

  // A balloon from the tray icon; an error before the icon exists.
  Status show_balloon(std::string_view title, std::string_view body);

  HWND window() const { return window_.get(); }
  HMENU menu() const { return menu_; }
  // The menu command of an item, 0 when the menu has no such item.
  UINT command_of(std::string_view item_id) const;
  // How many times the icon was added (at creation, then after each taskbar restart).
  int icon_additions() const { return additions_; }

 private:
  Win32Tray() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Status add_icon();
  void show_menu(POINT anchor);
  void apply_item_states();

  UniqueWindow window_;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  bool icon_owned_ = false;
  std::atomic<bool> icon_added_{false};
  int additions_ = 0;
  UINT taskbar_created_ = 0;
  shell::TrayIconSpec definition_;
  mutable std::mutex tooltip_mutex_;  // guards definition_.tooltip after creation
  std::vector<std::shared_ptr<Win32MenuItem>> items_;
  UINT next_command_ = 100;
};

class TrayNotifier final : public shell::Notifier {
 public:
  explicit TrayNotifier(Win32Tray*& tray) : tray_(tray) {}
  Status show_notification(std::string_view title, std::string_view body) override;

 private:
  Win32Tray*& tray_;  // set once the tray exists
};

}  // namespace quorvel::win32
