// Global shortcuts on Wayland: a GDBus client of the desktop portal's GlobalShortcuts
// interface. One session, every shortcut bound in one request once set-up has registered
// them; what the desktop binds, refuses or changes later is reported per shortcut.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/services.h"

namespace quorvel::gtk {

struct PortalShortcutsOptions {
  // The session bus connection to use (a reference is taken).
  GDBusConnection* bus = nullptr;
  // Registered through the host Registry where the portal has it, before any other call.
  std::string app_id;
  // Hands the activation token of an Activated signal to the display before the toggle
  // shows its window, so that the compositor lets it take the focus.
  std::function<void(std::string_view token)> use_activation_token;
};

// The trigger we ask for, in the form the portal's interface documents ("CTRL+SHIFT+space").
std::string portal_preferred_trigger(const shell::Shortcut& shortcut);

class PortalShortcuts final : public shell::GlobalShortcuts {
 public:
  explicit PortalShortcuts(PortalShortcutsOptions options);
  ~PortalShortcuts() override;
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Succeeds for each shortcut of its own id and keys; the desktop's answer comes later
  // through the state handler. Call on the event loop: the shortcuts registered in one turn
  // of it are bound in one request.
  Status register_shortcut(const shell::ShortcutDescription& shortcut,
                           shell::ShortcutHandler handler) override;
  void on_state_changed(shell::ShortcutStateHandler handler) override;

  struct Client;

 private:
  std::unique_ptr<Client> client_;
};

// The desktop's shortcut service for the display the application runs on, chosen once at
// start: X key grabs on X11, the portal on Wayland.
std::unique_ptr<shell::GlobalShortcuts> make_global_shortcuts();

}  // namespace quorvel::gtk
