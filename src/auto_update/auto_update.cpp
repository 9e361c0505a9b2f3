#include "auto_update/auto_update.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/catalog.h"
#include "core/config.h"
#include "core/labels.h"
#include "core/log.h"
#include "core/markers.h"
#include "core/service.h"
#include "navigation/navigation_policy.h"

namespace quorvel {

void register_auto_update(AppContext& app) {
  // A second call keeps the existing object, and with it the registered items and any pending
  // update.
  if (!app.auto_update) app.auto_update = std::make_shared<AutoUpdate>();
}

namespace {

void remove_relaunch_marker(const shell::SystemFacts& system) {
  const auto directory = application_data_directory(system);
  if (!directory) return;
  // The error_code overload reports failure without throwing, so a marker that is absent or cannot
  // be removed does not disturb the caller.
  std::error_code ignored;
  std::filesystem::remove(*directory / std::string(markers::relaunch_after_update), ignored);
}

}  // namespace

// For "Restart to Update ({version})" and "1.2.0", the first pass appends "Restart to Update ("
// and "1.2.0"; the second finds no placeholder, appends ")" and returns. Inserted text is never
// searched again, so the loop ends whatever the version contains.
std::string with_version(std::string_view text, std::string_view version) {
  constexpr std::string_view placeholder = "{version}";
  std::string out;
  while (true) {
    const std::size_t at = text.find(placeholder);
    out += text.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += version;
    text.remove_prefix(at + placeholder.size());
  }
}

url::Url download_page_address() {
  std::string path(routes::download);
  path += '?';
  // Form encoding keeps a version such as 1.0+2 intact as 1.0%2B2; a bare plus would be read back
  // as a space.
  path += url::serialize_form_urlencoded({{"installed", std::string(identity::version)}});
  return service_address(path);
}

Result<std::optional<PendingUpdate>> check_step(AppContext& app) {
  if (!app.updater) return fail("no updater is available");
  auto found = app.updater->check();
  if (!found) return std::unexpected(found.error());
  // Success with an empty optional means no newer version, which callers must tell apart from an
  // error.
  if (!*found) return std::optional<PendingUpdate>{};
  auto package = app.updater->download(**found);
  if (!package) return std::unexpected(package.error());
  PendingUpdate update;
  // Taken before the next line moves the descriptor away.
  update.version = (*found)->version;
  update.descriptor = std::move(**found);
  update.package = std::move(*package);
  return std::optional<PendingUpdate>(std::move(update));
}

void mark_ready(AppContext& app, PendingUpdate update) {
  const std::string text =
      with_version(localized_text(app.system, MessageKey::RestartToUpdate), update.version);
  std::string version = update.version;
  app.auto_update->set_ready(std::move(update));
  if (app.auto_update->ended()) return;
  app.auto_update->set_update_items(text, true);
  app.auto_update->ready_changed(std::move(version));
}

void restart_application(AppContext& app) {
  if (!app.shell.request_restart()) app.shell.restart_now();
}

void install_step(AppContext& app, Relaunch relaunch) {
  AutoUpdate& state = *app.auto_update;
  std::optional<PendingUpdate> update = state.take_pending();
  if (!update) return;  // nothing to install; the state is as it was
  if (state.ended()) {
    // Quitting: the user asked to end, not to restart into a new version.
    state.set_state(UpdateState::Idle);
    return;
  }

  if (relaunch == Relaunch::Yes && !record_marker(app.system, markers::relaunch_after_update)) {
    log_line("relaunch marker already present");
  }
  auto installed = app.updater ? app.updater->install(update->descriptor, *update->package)
                               : Status(fail("no updater is available"));
  if (installed) {
    // The state stays Busy until the process ends. Once the loop has ended, the next start
    // finds the new version without being asked to restart.
    if (!state.ended()) restart_application(app);
    update.reset();
    return;
  }
  log_error("failed to install update " + update->version, installed.error());
  if (relaunch == Relaunch::Yes) remove_relaunch_marker(app.system);
  // The refused package is dropped: Idle lets the next check run (it may bring a good one).
  update.reset();
  state.set_state(UpdateState::Idle);
  if (state.ended()) return;
  state.set_update_items(std::nullopt, true);
  state.ready_changed(std::nullopt);
}

// The update dialogs answer the tray menu, which belongs to no window: they belong to the
// main window (modal to it; the shell shows them on their own where it is gone).
namespace {
shell::DialogSpec update_dialog() {
  shell::DialogSpec dialog;
  dialog.owner = std::string(labels::main);
  return dialog;
}
}  // namespace

void manual_check(AppContext& app) {
  AutoUpdate& state = *app.auto_update;
  auto result = check_step(app);
  if (result && *result) {
    mark_ready(app, std::move(**result));
    install_step(app, Relaunch::No);
    return;
  }
  // Idle and the item enabled again before any dialog appears.
  if (!result && !state.ended()) log_error("update check failed", result.error());
  state.set_state(UpdateState::Idle);
  if (state.ended()) return;  // quitting: no menu change, no dialog
  state.set_update_items(std::nullopt, true);
  if (!app.dialogs) return;

  if (result) {
    shell::DialogSpec dialog = update_dialog();
    dialog.title = std::string(localized_text(app.system, MessageKey::UpToDateTitle));
    dialog.message =
        with_version(localized_text(app.system, MessageKey::UpToDateBody), identity::version);
    dialog.icon = shell::DialogIcon::Information;
    (void)app.dialogs->show_message_dialog(dialog);
    return;
  }
  const std::string open_download_page(localized_text(app.system, MessageKey::OpenDownloadPage));
  shell::DialogSpec dialog = update_dialog();
  dialog.title = std::string(localized_text(app.system, MessageKey::UpdateCheckFailedTitle));
  dialog.message = std::string(localized_text(app.system, MessageKey::UpdateCheckFailedBody));
  dialog.icon = shell::DialogIcon::Warning;
  dialog.buttons = {std::string(localized_text(app.system, MessageKey::Close)), open_download_page};
  auto chosen = app.dialogs->show_message_dialog(dialog);
  if (chosen && *chosen && **chosen == open_download_page) {
    open_external(app, download_page_address());
  }
}

bool updates_itself(const AppContext& app) {
  return app.updater && app.updater->updatability() == shell::Updatability::ThisProgram;
}

void show_updates_where_installed(AppContext& app) {
  if (!app.dialogs || app.auto_update->ended()) return;
  shell::DialogSpec dialog = update_dialog();
  dialog.title = std::string(localized_text(app.system, MessageKey::UpdatesWhereInstalledTitle));
  dialog.message = with_version(localized_text(app.system, MessageKey::UpdatesWhereInstalledBody),
                                identity::version);
  dialog.icon = shell::DialogIcon::Information;
  (void)app.dialogs->show_message_dialog(dialog);
}

void manual_update_action(AppContext& app) {
  if (!app.auto_update) return;
  AutoUpdate& state = *app.auto_update;
  if (app.updater && !updates_itself(app)) {
    // Nothing is checked or downloaded: the up-to-date dialog's sibling says where updates
    // come from. The state stays Idle and the item as it is.
    if (auto started = state.start_thread([&app] { show_updates_where_installed(app); });
        !started) {
      log_error("failed to start the update dialog", started.error());
    }
    return;
  }
  if (state.begin_work(UpdateState::Idle)) {
    state.set_update_items(localized_text(app.system, MessageKey::CheckingForUpdates), false);
    if (auto started = state.start_thread([&app] { manual_check(app); }); !started) {
      log_error("failed to start the update check", started.error());
      state.set_state(UpdateState::Idle);
      state.set_update_items(std::nullopt, true);
    }
    return;
  }
  if (state.state() == UpdateState::Ready) {
    // No confirmation: the item already offers the restart. The state stays Ready until the
    // install step takes it, so a thread that cannot start leaves it as it was.
    if (auto started = state.start_thread([&app] { install_step(app, Relaunch::No); }); !started) {
      log_error("failed to start the update install", started.error());
    }
  }
  // Busy: a check or an install is running; nothing to do.
}

void end_update_work(AppContext& app) {
  if (!app.auto_update) return;
  // Ended first, so a thread that wakes from a cancelled call sees it and stops there.
  app.auto_update->stop();
  if (app.updater) app.updater->cancel();
  if (app.dialogs) app.dialogs->end();
  app.auto_update->join();
}

}  // namespace quorvel
