// The smaller platform services on Linux: libnotify notifications, the GIO opener
// and global shortcuts through X11 key grabs (libkeybinder-3.0).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.h"

namespace quorvel::gtk {

class LibnotifyNotifier final : public shell::Notifier {
 public:
  // Registers with the notification service under the product name; before that,
  // and when it fails, show_notification reports an error.
  Status initialise(std::string_view app_name);
  Status show_notification(std::string_view title, std::string_view body) override;
};

class GioUriLauncher final : public shell::UriLauncher {
 public:
  Status launch(std::string_view uri) override;
};

// The accelerator text libkeybinder binds for a shortcut, e.g. "<Ctrl><Shift>space".
std::string accelerator_for(const shell::Shortcut& shortcut);

class KeybinderShortcuts final : public shell::GlobalShortcuts {
 public:
  KeybinderShortcuts();
  ~KeybinderShortcuts() override;
  KeybinderShortcuts(const KeybinderShortcuts&) = delete;
  KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;

  // Call on the main loop after gtk_init.
  Status register_shortcut(const shell::ShortcutDescription& shortcut,
                           shell::ShortcutHandler handler) override;

  struct Binding;

 private:
  Status initialise();
  bool initialised_ = false;
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace quorvel::gtk
