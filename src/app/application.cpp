#include "app/application.h"

#include <chrono>

#include "auto_update/auto_update.h"
#include "auto_update/update_loop.h"
#include "core/markers.h"
#include "navigation/deep_links.h"
#include "shortcuts/shortcuts.h"
#include "tray/close_to_tray.h"
#include "tray/tray_menu.h"
#include "windows/aux_windows.h"
#include "windows/main_window.h"

namespace quorvel {

Status run_setup(AppContext& app) {
  // 1. The shared update state, in its initial state.
  register_auto_update(app);

  // 2-4. Visible start, or hidden in the tray (launch at login, relaunch after an update).
  const bool launch_flag = has_launch_flag(app.process_arguments);
  const RelaunchMarker relaunch =
      consume_relaunch_marker(app.system, std::chrono::system_clock::now());
  const StartMode mode = decide_start_mode(launch_flag, relaunch);

  // 5-6. The splash covers the loading of the main window's first page.
  if (mode == StartMode::Visible) {
    QUORVEL_TRY(build_splash_window(app));
  }
  QUORVEL_TRY(build_main_window(app, Visibility::Hidden));

  // 7-9. The auxiliary windows.
  QUORVEL_TRY(build_capture_window(app));
  QUORVEL_TRY(build_preview_window(app));
  QUORVEL_TRY(build_notify_window(app));

  // 10. Links the process started with, then new ones.
  start_deep_links(app, open_in_main_window);

  // 11-12. Global shortcuts; their failures are logged inside and are not fatal.
  const AddTaskShortcut add_task_shortcut = register_shortcuts(app);

  // 13-14. Tray menu (with the first-start launch-at-login default) and icon.
  QUORVEL_TRY(build_tray(app, add_task_shortcut));

  // 15. The background update loop, on a thread of its own.
  start_background_update_loop(app);

  return {};
}

void on_second_launch(AppContext& app, const std::vector<std::string>& arguments,
                      const std::string& /*working_directory*/) {
  if (app.deep_links) app.deep_links->take_arguments(arguments);
  show_main_window(app, HomeCheck::Skip);
}

shell::WindowEventListener make_window_event_listener(AppContext& app) {
  shell::WindowEventListener listener;
  listener.on_close_requested = [&app](std::string_view label) {
    return handle_close_request(app, label);
  };
  listener.on_focus_changed = [&app](std::string_view label, bool focused) {
    apply_focus_loss_rule(app, label, focused);
  };
  return listener;
}

}  // namespace quorvel
