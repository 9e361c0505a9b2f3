#include "app/application.h"

#include <chrono>
#include <cstdio>

#include "auto_update/auto_update.h"
#include "auto_update/update_loop.h"
#include "core/markers.h"
#include "core/window_ops.h"
#include "navigation/deep_links.h"
#include "recovery/recovery.h"
#include "shortcuts/shortcuts.h"
#include "tray/close_to_tray.h"
#include "tray/tray_menu.h"
#include "windows/aux_windows.h"
#include "windows/main_window.h"

namespace quorvel {

std::optional<int> build_configuration_on_thread(const RunOnThreadWithStack& run,
                                                 std::optional<Configuration>& configuration) {
  auto built = run(configuration_thread_stack, [&configuration]() -> Status {
    configuration = build_configuration();
    return {};
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 built.error().message.c_str());
    return 1;
  }
  if (!*built) {
    std::fprintf(stderr, "failed to create the quorvel desktop configuration: %s\n",
                 built->error().message.c_str());
    return 101;
  }
  return std::nullopt;
}

LaunchCommand launch_command(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--toggle-capture") return LaunchCommand::ToggleCapture;
    if (arguments[i] == "--toggle-preview") return LaunchCommand::TogglePreview;
  }
  return LaunchCommand::Start;
}

namespace {

// Runs the toggle a command asks for; false for an ordinary launch.
bool run_toggle_command(AppContext& app, LaunchCommand command) {
  switch (command) {
    case LaunchCommand::ToggleCapture:
      toggle_capture_window(app);
      return true;
    case LaunchCommand::TogglePreview:
      toggle_preview_window(app);
      return true;
    case LaunchCommand::Start:
      break;
  }
  return false;
}

}  // namespace

Status run_setup(AppContext& app) {
  // 0. Recovery, before any window: every window's failed page and process end reach it.
  recovery::RecoveryOptions recovery_options;
  recovery_options.language = [&system = app.system] { return preferred_language(system); };
  app.recovery = recovery::Recovery::create(app.shell, std::move(recovery_options));
  // The notification overlay shows nothing of its own; offline it stays empty and lets
  // clicks through.
  app.recovery->set_presentation(labels::notify, recovery::OfflinePresentation::Nothing);
  app.recovery->on_offline_page_shown = [&app](std::string_view label) {
    if (label == labels::main) finish_splash_for_offline_page(app);
  };

  // 1. The shared update state, in its initial state.
  register_auto_update(app);

  // 2-4. Visible start, or hidden in the tray (launch at login, relaunch after an update).
  const bool launch_flag = has_launch_flag(app.process_arguments);
  const RelaunchMarker relaunch =
      consume_relaunch_marker(app.system, std::chrono::system_clock::now());
  // A toggle command that starts the application brings up its one window, not the splash
  // and the main window (which would take the focus and hide it again at once).
  const LaunchCommand command = launch_command(app.process_arguments);
  const StartMode mode =
      decide_start_mode(launch_flag || command != LaunchCommand::Start, relaunch);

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

  // 16. A start through a toggle command acts once everything is built.
  run_toggle_command(app, command);
  return {};
}

void on_second_launch(AppContext& app, const std::vector<std::string>& arguments,
                      const std::string& /*working_directory*/) {
  if (run_toggle_command(app, launch_command(arguments))) return;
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
  listener.on_own_dialog = [&app](std::string_view label, shell::OwnDialog change) {
    note_own_dialog(app, label, change);
  };
  listener.on_web_notification_activated = [&app](std::string_view label) {
    bring_to_front(app, label);
  };
  listener.on_page_load = [&app](std::string_view label, shell::PageLoadKind kind,
                                 const url::Url& address) {
    if (app.recovery) app.recovery->page_load(label, kind, address);
  };
  listener.on_load_progress = [&app](std::string_view label, shell::LoadProgress step,
                                     const url::Url& address) {
    if (app.recovery) app.recovery->load_progress(label, step, address);
  };
  listener.on_load_failed = [&app](std::string_view label, const shell::LoadFailure& failure) {
    if (app.recovery) app.recovery->load_failed(label, failure);
  };
  listener.on_web_content_ended = [&app](shell::WebContentEnd how) {
    if (app.recovery) app.recovery->web_content_ended(how);
  };
  listener.on_responsiveness_changed = [&app](std::string_view label, shell::Responsiveness state) {
    if (app.recovery) app.recovery->responsiveness_changed(label, state);
  };
  listener.on_network_changed = [&app](shell::NetworkAvailability state) {
    if (app.recovery) app.recovery->network_changed(state);
  };
  listener.on_shown = [&app](std::string_view label) {
    if (app.recovery) app.recovery->window_shown(label);
  };
  return listener;
}

}  // namespace quorvel
