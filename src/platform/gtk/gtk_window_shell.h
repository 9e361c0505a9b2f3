// The window shell on GTK 3 with WebKitGTK 4.1: one GtkWindow with one WebKitWebView
// per label, all webviews sharing one web process.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_shell.h"

namespace quorvel::gtk {

// The URI scheme the embedded assets are served under, e.g.
// "quorvel-app://localhost/index.html".
inline constexpr std::string_view embedded_scheme = "quorvel-app";
inline constexpr std::string_view embedded_origin = "quorvel-app://localhost";

struct WindowRecord;
struct PopupRecord;

class GtkWindowShell final : public shell::WindowShell {
 public:
  // Touches no GTK state: safe to construct before gtk_init.
  GtkWindowShell();
  ~GtkWindowShell() override;
  GtkWindowShell(const GtkWindowShell&) = delete;
  GtkWindowShell& operator=(const GtkWindowShell&) = delete;

  // The application-wide listener for close requests and focus changes.
  void set_event_listener(shell::WindowEventListener listener);

  Status create_window(shell::WindowSettings settings) override;
  bool has_window(std::string_view label) const override;
  Status destroy_window(std::string_view label) override;

  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;

  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status set_inner_size(std::string_view label, shell::LogicalSize size) override;
  Status set_outer_position(std::string_view label, shell::PhysicalPosition position) override;
  Status set_mouse_input(std::string_view label, shell::MouseInput mode) override;
  Result<shell::PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;

  Result<url::Url> current_address(std::string_view label) const override;
  Status navigate(std::string_view label, const url::Url& address) override;
  Status run_script(std::string_view label, std::string_view script) override;
  Status show_substitute_page(std::string_view label, std::string_view html,
                              const url::Url& address) override;
  Status end_web_content(std::string_view label) override;

  Result<shell::PhysicalPosition> cursor_position() const override;
  Result<std::optional<shell::Monitor>> monitor_at(shell::PhysicalPosition point) const override;

  Status post(std::function<void()> task) override;
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Status exit(int code) override;
  Status request_restart() override;
  [[noreturn]] void restart_now() override;

  // Used by the GLib callbacks of the implementation.
  struct Internals;

 private:
  Result<std::shared_ptr<WindowRecord>> find(std::string_view label) const;
  void forget(const WindowRecord* record);

  // Guards the map only: the atomics of a record are read from any thread, every
  // GTK object is touched on the main thread alone.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
  std::vector<std::shared_ptr<PopupRecord>> popups_;
  shell::WindowEventListener listener_;
  bool scheme_registered_ = false;
};

}  // namespace quorvel::gtk
