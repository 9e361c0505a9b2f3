// The window shell on GTK 3 with WebKitGTK 4.1: one GtkWindow with one WebKitWebView
// per label, all webviews sharing one web process. Its parts live beside it: the window
// records (window_record_gtk.h), the navigation gate, the embedded-asset scheme, popups, X11
// input and placement.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/placement_gtk.h"
#include "platform/gtk/popups_gtk.h"
#include "platform/gtk/window_record_gtk.h"
#include "shell/window_shell.h"

namespace quorvel::gtk {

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
  bool overlays_kept_out_of_window_lists() const override;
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
  // The toolkit window of a label, for the platform's own dialogs; null when there is none.
  // Event-loop thread.
  GtkWindow* native_window(std::string_view label) const;
  Status set_accessible_presence(std::string_view label,
                                 shell::AccessiblePresence presence) override;
  Result<shell::PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;

  Result<url::Url> current_address(std::string_view label) const override;
  Status navigate(std::string_view label, const url::Url& address) override;
  Status run_script(std::string_view label, std::string_view script) override;
  Status show_substitute_page(std::string_view label, std::string_view html,
                              const url::Url& address) override;
  Status end_web_content(std::string_view label) override;
  Status stop_loading(std::string_view label) override;

  Result<shell::PhysicalPosition> cursor_position() const override;
  Result<std::optional<shell::Monitor>> monitor_at(shell::PhysicalPosition point) const override;

  Status post(std::function<void()> task) override;
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Status exit(int code) override;
  Status request_restart() override;
  [[noreturn]] void restart_now() override;
  shell::WebSandbox web_sandbox() const override;

 private:
  void start_initial_loads_limit();

  WindowRegistry registry_;
  Popups popups_;
  shell::WindowEventListener listener_;
  webshell::InitialLoads initial_loads_;
  guint initial_loads_limit_ = 0;  // the time limit's source, while it runs
  // Read on demand by a const query, hence mutable; event-loop thread only.
  mutable MonitorAreas monitor_areas_;
  ShellParts parts_{registry_, popups_, listener_, initial_loads_};
};

}  // namespace quorvel::gtk
