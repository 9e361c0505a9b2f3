// The smaller platform services the application uses besides the window shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace quorvel::shell {

// Desktop notifications (title and body only).
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show_notification(std::string_view title, std::string_view body) = 0;
};

// Hands a URL text to the user's default handler. The scheme rule is the
// application's; implementations launch whatever they are given, without a shell.
class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  virtual Status launch(std::string_view uri) = 0;
};

enum class ShortcutKey { Space, Y };
enum class KeyState { Pressed, Released };
struct Shortcut {
  bool control = false;
  bool shift = false;
  ShortcutKey key = ShortcutKey::Space;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};
using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;
using ShortcutStateHandler = std::function<void(const Shortcut&, const Status&)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Pressed events arrive on the event-loop thread; the error text says why a
  // combination could not be taken.
  virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  // Desktops that bind shortcuts after registration (the user may be asked first) or change
  // them later report each change of a shortcut's state here, on the event-loop thread:
  // success when it is bound, otherwise why not. Key grabs know at once and never call it.
  // A later handler replaces an earlier one.
  virtual void on_state_changed(ShortcutStateHandler handler) { (void)handler; }
};

enum class MenuItemKind { Item, Check, Separator };
struct MenuItemSpec {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

// A created menu item; every setter is safe from any thread.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_text(std::string_view text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
  virtual Status set_checked(bool checked) = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };
struct TrayClick {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;
};

struct TrayIconSpec {
  // The installed themed icon, so that themes (high contrast, symbolic) can replace it; the
  // image stays for hosts that draw pixels only, and where the theme does not hold the name.
  std::string icon_name;
  std::span<const std::uint8_t> icon_png;
  std::string tooltip;
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu_item;
  std::function<void(const TrayClick&)> on_click;
};

class TrayService {
 public:
  virtual ~TrayService() = default;
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemSpec& definition) = 0;
  virtual Status create_tray_icon(TrayIconSpec definition,
                                  std::vector<std::shared_ptr<MenuItem>> menu) = 0;
  // Replaces the tooltip of the icon made by create_tray_icon; safe from any thread.
  virtual Status set_tray_tooltip(std::string_view tooltip) = 0;
};

enum class DialogIcon { Information, Warning };
struct DialogSpec {
  std::string title;  // also the dialog window's title
  std::string message;
  DialogIcon icon = DialogIcon::Information;
  // Button labels in order; empty gives the system's single OK button.
  std::vector<std::string> buttons;
  // The window the dialog belongs to (transient for it, modal to it); empty for none.
  std::string owner;
};

// Native message dialogs, modal to their owner window. Called from a thread other than the
// event loop's; blocks that thread until the dialog is closed and answers the label of the chosen
// button, or nothing when the dialog was closed without one (or with the system OK button).
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual Result<std::optional<std::string>> show_message_dialog(const DialogSpec& dialog) = 0;
  // The event loop has ended: every dialog still waiting, and every later one, is answered
  // with no button, so no thread waits for a loop that will not run again.
  virtual void end() {}
};

// Launch at login: the per-user entry that starts the application with "--autostart".
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Status switch_on() = 0;
  virtual Status switch_off() = 0;
  virtual Result<bool> read_state() = 0;
};

// Facts about the user and the process, and the one file operation markers need. Each
// platform answers them in its own implementation (PlatformSystemFacts); tests use a fake.
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // The per-user folder application data lives under (XDG data home, RoamingAppData),
  // without the application identifier; nothing when it cannot be resolved.
  virtual std::optional<std::filesystem::path> user_data_root() const = 0;
  // The user's preferred UI language names, most preferred first, as UTF-8; read at every call.
  virtual std::vector<std::string> preferred_language_names() const = 0;
  // The full path of the running executable; nothing when it cannot be read.
  virtual std::optional<std::filesystem::path> running_executable_path() const = 0;
  // Creates an empty file with create-new semantics (O_EXCL, CREATE_NEW) and closes it: true
  // when this call created it, false when something already exists at the path.
  virtual Result<bool> create_new_file(const std::filesystem::path& path) const = 0;
  // The launch-at-login entry for the given executable; nothing when there can be none.
  virtual std::unique_ptr<LaunchAtLogin> make_launch_at_login(
      const std::filesystem::path& executable) const = 0;
};

}  // namespace quorvel::shell
