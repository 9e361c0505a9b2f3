/*
 * Builds the tray icon and its menu, and carries out what the user picks there. build_tray creates
 * the items one by one, stops at the first failure, and hands the finished list to the platform
 * together with two callbacks: menu choices are dispatched by id, and plain clicks open the main
 * window. Shortcut and update listeners outlive the call and rewrite the tooltip from one shared,
 * mutex-guarded state. The menu's texts and the tooltip keep the language determined when the tray
 * was built.
 */
#include "tray/tray_menu.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auto_update/auto_update.h"
#include "core/assets.h"
#include "core/catalog.h"
#include "core/log.h"
#include "core/markers.h"
#include "core/service.h"
#include "tray/tray_tooltip.h"
#include "windows/aux_windows.h"
#include "windows/main_window.h"

namespace quorvel {

namespace {

namespace ids {
// These ids are the only link between an item made in build_tray and its branch in on_menu_item,
// so both must use the same constant.
constexpr std::string_view open = "open";
constexpr std::string_view quick = "quick";
constexpr std::string_view add_task = "add-task";
constexpr std::string_view launch_at_login = "launch-at-login";
constexpr std::string_view check_update = "tray-check-update";
constexpr std::string_view quit = "quit";
}  // namespace ids

constexpr std::string_view icon_path = "/icons/32x32.png";
// The name the icons are installed under (hicolor, and a symbolic variant).
constexpr std::string_view icon_name = "com.quorvel.desktop";

// The tooltip's state, changed from the event loop (shortcuts) and the update threads.
struct TooltipState {
  // Guards `status`, including the reads that turn it into text.
  std::mutex mutex;
  TrayStatus status;
};

// What the menu handler owns for the life of the tray icon.
struct TrayHandler {
  AppContext& app;
  std::unique_ptr<shell::LaunchAtLogin> launch_at_login;  // null: no controller
  // Null until build_tray has created the item, which happens before the tray icon can deliver a
  // choice.
  std::shared_ptr<shell::MenuItem> launch_at_login_item;
};

Result<std::shared_ptr<shell::MenuItem>> make_item(AppContext& app, shell::MenuItemKind kind,
                                                   std::string_view id, std::string_view text,
                                                   bool enabled = true, bool checked = false) {
  shell::MenuItemSpec definition;
  definition.kind = kind;
  definition.id = std::string(id);
  definition.text = std::string(text);
  definition.enabled = enabled;
  definition.checked = checked;
  return app.tray.create_menu_item(definition);
}

Result<std::shared_ptr<shell::MenuItem>> make_separator(AppContext& app) {
  return make_item(app, shell::MenuItemKind::Separator, {}, {});
}

// A state that cannot be read counts as off, so the check mark never claims more than is known.
bool read_state_or_off(shell::LaunchAtLogin& controller) {
  auto state = controller.read_state();
  return state && *state;
}

// First start for this user: switch launch at login on once, recorded by the marker.
void apply_first_start_default(AppContext& app, shell::LaunchAtLogin& controller) {
  // The marker comes before the switch, so a failed attempt is not repeated at the next start, and
  // a user who later turns launch at login off is not overruled.
  if (!record_marker(app.system, markers::launch_at_login_initialized)) return;
  if (auto switched = controller.switch_on(); !switched) {
    log_error("failed to enable launch at login", switched.error());
  }
}

// Always ends with the check mark on the state read back.
void toggle_launch_at_login(TrayHandler& handler) {
  // Needs both the controller and the item to be set; on_menu_item checks the controller first.
  shell::LaunchAtLogin& controller = *handler.launch_at_login;
  // The direction comes from the state read now, not from the check mark, so a change made outside
  // the application is respected. If the read fails, nothing is switched.
  if (auto state = controller.read_state(); !state) {
    log_error("failed to change launch at login", state.error());
  } else if (auto changed = *state ? controller.switch_off() : controller.switch_on(); !changed) {
    log_error("failed to change launch at login", changed.error());
  }
  (void)handler.launch_at_login_item->set_checked(read_state_or_off(controller));
}

// An id that matches no branch is ignored.
void on_menu_item(TrayHandler& handler, std::string_view id) {
  AppContext& app = handler.app;
  if (id == ids::open) {
    show_main_window(app, HomeCheck::ReturnToHome);
  } else if (id == ids::quick) {
    // Titles follow the language at the moment of the click.
    switch_quick_composer(app, routes::request_composer,
                          localized_text(app.system, MessageKey::CreateRequest),
                          is_request_composer);
  } else if (id == ids::add_task) {
    switch_quick_composer(app, routes::task_composer,
                          localized_text(app.system, MessageKey::AddTask), is_task_composer);
  } else if (id == ids::launch_at_login) {
    // Without a controller the item is created disabled, and this test keeps a stray activation
    // from dereferencing null.
    if (handler.launch_at_login) toggle_launch_at_login(handler);
  } else if (id == ids::check_update) {
    start_manual_update_check(app);
  } else if (id == ids::quit) {
    // Not a close request: nothing may stop it.
    if (!app.shell.exit(0)) std::exit(0);
  }
}

void on_click(AppContext& app, const shell::TrayClick& click) {
  // Acting on the release alone makes one click, a press and a release, open the window once.
  if (click.button == shell::MouseButton::Left && click.state == shell::ButtonState::Released) {
    show_main_window(app, HomeCheck::ReturnToHome);
  }
}

}  // namespace

std::unique_ptr<shell::LaunchAtLogin> launch_at_login_for_running_executable(
    const shell::SystemFacts& system) {
  const auto executable = system.running_executable_path();
  if (!executable) return nullptr;
  return system.make_launch_at_login(*executable);
}

void start_manual_update_check(AppContext& app) { manual_update_action(app); }

Status build_tray(AppContext& app, AddTaskShortcut add_task_shortcut) {
  // The factory is called before build_tray returns, so capturing `app` by reference is enough.
  return build_tray(app, add_task_shortcut,
                    [&app] { return launch_at_login_for_running_executable(app.system); });
}

Status build_tray(AppContext& app, AddTaskShortcut add_task_shortcut,
                  const LaunchAtLoginFactory& make_launch_at_login) {
  using shell::MenuItemKind;
  // One determination of the language for every text of the menu.
  const Language language = preferred_language(app.system);
  const auto text = [language](MessageKey key) { return text_in(language, key); };

  auto open = make_item(app, MenuItemKind::Item, ids::open, text(MessageKey::OpenApp));
  if (!open) return std::unexpected(open.error());
  auto separator1 = make_separator(app);
  if (!separator1) return std::unexpected(separator1.error());
  auto quick = make_item(app, MenuItemKind::Item, ids::quick, text(MessageKey::CreateRequest));
  if (!quick) return std::unexpected(quick.error());
  // Only the text depends on the shortcut: the item keeps its id and stays enabled, so adding a
  // task from the menu works without the shortcut.
  auto add_task = make_item(app, MenuItemKind::Item, ids::add_task,
                            text(add_task_shortcut == AddTaskShortcut::Registered
                                     ? MessageKey::AddTask
                                     : MessageKey::AddTaskShortcutUnavailable));
  if (!add_task) return std::unexpected(add_task.error());
  // Desktops that bind the shortcut later, or change it, change the item's text with it
  // (in the menu's language).
  auto tooltip = std::make_shared<TooltipState>();
  // No lock is needed yet, since the listeners that share this state are installed further down.
  tooltip->status.add_task_shortcut_unavailable = add_task_shortcut != AddTaskShortcut::Registered;
  // Without its sandbox the user learns it here rather than from a terminal.
  tooltip->status.web_sandbox_off = app.shell.web_sandbox() == shell::WebSandbox::Off;
  // Each change sets the whole text again, from the state as it is after the change.
  const auto retell = [&app, tooltip, language](const std::function<void(TrayStatus&)>& change) {
    std::string text;
    {
      // The change and the text made from it form one locked step. The lock ends before the tray
      // is called, because a call that led back here would block on this non-recursive mutex.
      std::lock_guard lock(tooltip->mutex);
      change(tooltip->status);
      text = tray_tooltip(language, tooltip->status);
    }
    if (auto set = app.tray.set_tray_tooltip(text); !set)
      log_error("failed to change the tray tooltip", set.error());
  };
  // The listener holds its own shared pointers to the item and, through `retell`, to the tooltip
  // state, so both survive this function's return.
  follow_add_task_shortcut(app, [item = *add_task, language, retell](AddTaskShortcut state) {
    (void)item->set_text(text_in(language, state == AddTaskShortcut::Registered
                                               ? MessageKey::AddTask
                                               : MessageKey::AddTaskShortcutUnavailable));
    retell([state](TrayStatus& status) {
      status.add_task_shortcut_unavailable = state != AddTaskShortcut::Registered;
    });
  });
  auto separator2 = make_separator(app);
  if (!separator2) return std::unexpected(separator2.error());
  const std::string_view check_text = text(MessageKey::CheckForUpdates);
  auto check_update = make_item(app, MenuItemKind::Item, ids::check_update, check_text);
  if (!check_update) return std::unexpected(check_update.error());
  // Without an updater the item is still created and shown.
  if (app.auto_update) {
    app.auto_update->register_update_item(*check_update, std::string(check_text));
  }

  // The fields are filled by position, and the item stays null until it exists. TrayHandler owns a
  // unique_ptr and cannot be copied, so the menu callback shares it instead.
  auto handler = std::make_shared<TrayHandler>(TrayHandler{app, make_launch_at_login(), nullptr});
  bool launch_at_login_on = false;
  if (handler->launch_at_login) {
    // The default is applied before the state is read, so on a first start the check mark already
    // shows its outcome.
    apply_first_start_default(app, *handler->launch_at_login);
    launch_at_login_on = read_state_or_off(*handler->launch_at_login);
  }
  // With no controller the entry is visible but disabled and unchecked.
  auto launch_at_login =
      make_item(app, MenuItemKind::Check, ids::launch_at_login, text(MessageKey::OpenAtLogin),
                handler->launch_at_login != nullptr, launch_at_login_on);
  if (!launch_at_login) return std::unexpected(launch_at_login.error());
  handler->launch_at_login_item = *launch_at_login;

  auto separator3 = make_separator(app);
  if (!separator3) return std::unexpected(separator3.error());
  auto quit = make_item(app, MenuItemKind::Item, ids::quit, text(MessageKey::Quit));
  if (!quit) return std::unexpected(quit.error());

  // This list sets the order of the menu, which differs from the order of creation: the update
  // item was made before launch at login but stands after it.
  std::vector<std::shared_ptr<shell::MenuItem>> menu = {
      *open,         *separator1, *quick, *add_task, *separator2, *launch_at_login,
      *check_update, *separator3, *quit};

  const auto icon = assets::find(icon_path);
  if (!icon) return fail("the application icon is not embedded");
  shell::TrayIconSpec definition;
  definition.icon_name = std::string(icon_name);
  definition.icon_png = *icon;
  {
    // The shortcut listener is already installed and may be changing the state, so this read takes
    // the lock too.
    std::lock_guard lock(tooltip->mutex);
    definition.tooltip = tray_tooltip(language, tooltip->status);
  }
  // A left click is left to on_click, which opens the main window.
  definition.menu_on_left_click = false;
  // The captured pointer keeps the launch-at-login controller and its item alive as long as the
  // callback.
  definition.on_menu_item = [handler](std::string_view id) { on_menu_item(*handler, id); };
  definition.on_click = [&app](const shell::TrayClick& click) { on_click(app, click); };
  QUORVEL_TRY(app.tray.create_tray_icon(std::move(definition), std::move(menu)));
  // Followed only after the icon has been requested, because `retell` sets that icon's tooltip.
  if (app.auto_update) {
    app.auto_update->follow_ready([retell](std::optional<std::string> version) {
      // Capturing `version` by reference is sound because `retell` runs the change before it
      // returns. An empty optional removes the update line again.
      retell([&version](TrayStatus& status) { status.update_ready = std::move(version); });
    });
  }
  return {};
}

}  // namespace quorvel
