/*
 * Builds, places, shows and hides small helper windows, and turns certain navigations of their
 * pages into window actions. A page signals by navigating to its own path with an agreed query;
 * the window's hook acts on it and cancels the load, so the page stays as it is. The windows are
 * reached by label through app.shell, and their presence is checked anew at each use because one
 * may not have been built yet. Separately, focus loss hides the capture and preview windows unless
 * a dialog of their own is counted as open.
 */
#include "windows/aux_windows.h"

#include <string>
#include <utility>

#include "core/build_config.h"
#include "core/catalog.h"
#include "core/log.h"
#include "core/marker_script.h"
#include "core/service.h"
#include "navigation/navigation_policy.h"
#include "windows/main_window.h"
#include "windows/placement.h"

namespace quorvel {

namespace {

constexpr shell::LogicalSize capture_size{540, 132};
constexpr shell::LogicalSize preview_compact_size{540, 340};
// Only the height differs from the compact size, 420 against 340, so a switch between the two
// keeps the width.
constexpr shell::LogicalSize preview_expanded_size{540, 420};
constexpr shell::LogicalSize notify_size{380, 116};
constexpr shell::LogicalSize quick_size{480, 640};

// Borderless, transparent, always-on-top windows on every workspace, outside the taskbar.
shell::WindowSettings overlay_settings(AppContext& app, std::string_view label,
                                       std::string_view path, MessageKey title,
                                       MessageKey description, shell::LogicalSize size) {
  shell::WindowSettings settings;
  settings.label = std::string(label);
  settings.source = shell::ContentSource::Remote;
  settings.address = std::string(service_address(path).href());
  settings.title = std::string(localized_text(app.system, title));
  settings.accessible_description = std::string(localized_text(app.system, description));
  settings.inner_size = size;
  settings.resizable = false;
  settings.minimizable = false;
  settings.maximizable = false;
  // Hidden at creation, so that the builders can place the window before its first showing.
  // build_notify_window overrides this where the overlay may be mapped from the start.
  settings.visible = false;
  settings.transparent = true;
  settings.decorated = false;
  settings.shadow = false;
  settings.always_on_top = true;
  settings.visible_on_all_workspaces = true;
  settings.skip_taskbar = true;
  settings.position = shell::InitialPosition::Centered;
  settings.kind = shell::WindowKind::Auxiliary;
  settings.top_frame_init_script = marker_script_for(label);
  return settings;
}

// A navigation of the window to its own page path: same origin, exact path, and no
// user name, password or fragment.
bool is_own_page_address(const url::Url& address, std::string_view path) {
  // The query is not part of this test: the hooks read it afterwards, since it carries the signal.
  return is_same_origin(address) && address.pathname() == path && address.username().empty() &&
         !address.has_password() && !address.has_fragment();
}

bool is_visible(AppContext& app, std::string_view label) {
  auto visible = app.shell.is_visible(label);
  return visible && *visible;  // a failing query counts as not visible
}

void hide_if_present(AppContext& app, std::string_view label) {
  // A window that was never built is left alone, so callers need not check first.
  if (app.shell.has_window(label)) (void)app.shell.hide(label);
}

// Order, repeats and extra pairs do not matter here: "new=0&new=1" still contains new=1. The
// signal hooks are stricter and compare the number and position of the pairs.
bool has_pair(const url::QueryPairs& pairs, std::string_view key, std::string_view value) {
  for (const auto& [k, v] : pairs) {
    if (k == key && v == value) return true;
  }
  return false;
}

}  // namespace

bool is_task_id(std::string_view value) {
  // With the length fixed first, the loop sees 32 hex digits and 4 dashes or fails. An accepted
  // value therefore has no character with a meaning of its own in a query, such as '&' or '='.
  if (value.size() != 36) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- quick capture

shell::NavigationDecision capture_navigation_hook(AppContext& app, const url::Url& address,
                                                  shell::Initiator initiator) {
  // Both signals, "desktop-capture=dismiss" and "desktop-capture=created", just hide the window.
  // The signal has to be the sole pair: "desktop-capture=dismiss&x=1" is not one and falls to the
  // general policy like any other address, whereas the preview hook would cancel such a query.
  if (is_own_page_address(address, routes::quick_capture)) {
    const url::QueryPairs pairs = url::query_pairs(address);
    if (pairs.size() == 1 && pairs[0].first == "desktop-capture" &&
        (pairs[0].second == "dismiss" || pairs[0].second == "created")) {
      hide_if_present(app, labels::capture);
      // The address was only a message. Cancelling it keeps the page loaded in the hidden window,
      // ready for the next toggle.
      return shell::NavigationDecision::Cancel;
    }
  }
  return general_navigation_policy(app, address, initiator);
}

Status build_capture_window(AppContext& app) {
  shell::WindowSettings settings =
      overlay_settings(app, labels::capture, routes::quick_capture, MessageKey::AddTask,
                       MessageKey::CaptureWindowDescription, capture_size);
  // The lambdas hold a reference to app, not a copy, so app must outlive the window and its hooks.
  settings.on_navigation = [&app](const url::Url& address, shell::Initiator initiator) {
    return capture_navigation_hook(app, address, initiator);
  };
  settings.on_new_window = [&app](const url::Url& address, shell::Initiator initiator) {
    return new_window_by_same_origin(app, address, initiator);
  };
  // Without a window there is nothing to place, so the error goes straight back;
  // toggle_capture_window logs it.
  if (auto created = app.shell.create_window(std::move(settings)); !created) return created;
  place_on_cursor_monitor(app, labels::capture, capture_placement);
  return {};
}

void toggle_capture_window(AppContext& app) {
  auto& shell = app.shell;
  // A window whose visibility cannot be read counts as hidden, so the toggle then tries to show it
  // rather than hide it.
  if (shell.has_window(labels::capture) && is_visible(app, labels::capture)) {
    (void)shell.hide(labels::capture);
    return;
  }
  // The two small windows are never shown together by a shortcut.
  hide_if_present(app, labels::preview);
  // Built only when missing. Hiding does not destroy the window, so later toggles reuse it with
  // the page it already has.
  if (!shell.has_window(labels::capture)) {
    if (auto built = build_capture_window(app); !built) {
      log_error("failed to build quick capture window", built.error());
      return;
    }
  }
  // The label is looked up once more, so that the calls below do not run without a window even
  // after a build that reported success.
  if (!shell.has_window(labels::capture)) return;
  // Placed while still hidden, as the task preview is: it maps where it belongs, and the
  // window manager has no move to make between the map and the focus.
  place_on_cursor_monitor(app, labels::capture, capture_placement);
  show_unminimized(app, labels::capture);
  (void)shell.set_focus(labels::capture);
}

// ---------------------------------------------------------------- task preview

shell::NavigationDecision preview_navigation_hook(AppContext& app, const url::Url& address) {
  using shell::NavigationDecision;
  // Stricter than the capture hook: an address off the page's own path is cancelled here, not
  // passed to the general policy, so the preview cannot browse away from its page.
  if (!is_own_page_address(address, routes::task_preview)) return NavigationDecision::Cancel;

  const url::QueryPairs pairs = url::query_pairs(address);
  if (pairs.size() == 1 && pairs[0].first == "desktop-preview") {
    const std::string& value = pairs[0].second;
    if (value == "dismiss") {
      hide_if_present(app, labels::preview);
    } else if (value == "open-main") {
      hide_if_present(app, labels::preview);
      // With ReturnToHome, a main window whose address is known to be off the service host is also
      // sent to the home page. While the splash is up, the splash is raised instead.
      show_main_window(app, HomeCheck::ReturnToHome);
    } else if (value == "compact") {
      // The page asks for its own height this way while it is on show. Only the size is set; the
      // window is not placed again until the next toggle.
      if (app.shell.has_window(labels::preview)) {
        (void)app.shell.set_inner_size(labels::preview, preview_compact_size);
      }
    } else if (value == "expanded") {
      if (app.shell.has_window(labels::preview)) {
        (void)app.shell.set_inner_size(labels::preview, preview_expanded_size);
      }
    }
    // An unknown value is a signal that does nothing.
    return NavigationDecision::Cancel;
  }
  // The pairs must come in this order, open-task first and the task ID second. With the pairs
  // swapped or an ID that is_task_id refuses, nothing opens, and the final return cancels the load
  // because there is a query.
  if (pairs.size() == 2 && pairs[0].first == "desktop-preview" && pairs[0].second == "open-task" &&
      pairs[1].first == "task" && is_task_id(pairs[1].second)) {
    hide_if_present(app, labels::preview);
    // Only the checked ID comes from the page; the rest of the address is built here. The page can
    // thus choose a task but not a destination.
    const url::Url task =
        service_address(routes::tasks).with_query_pairs_appended({{"d", pairs[1].second}});
    open_in_main_window(app, task);
    return NavigationDecision::Cancel;
  }
  // Only the bare page itself loads: no query at all, not even an empty one.
  return address.has_query() ? NavigationDecision::Cancel : NavigationDecision::Allow;
}

Status build_preview_window(AppContext& app) {
  shell::WindowSettings settings =
      overlay_settings(app, labels::preview, routes::task_preview, MessageKey::ViewNow,
                       MessageKey::PreviewWindowDescription, preview_compact_size);
  // The initiator is dropped: the preview hook goes by the address alone, however the navigation
  // began.
  settings.on_navigation = [&app](const url::Url& address, shell::Initiator) {
    return preview_navigation_hook(app, address);
  };
  settings.on_new_window = [](const url::Url& address, shell::Initiator) {
    return new_window_deny_all(address);
  };
  if (auto created = app.shell.create_window(std::move(settings)); !created) return created;
  place_on_cursor_monitor(app, labels::preview, preview_placement);
  return {};
}

void toggle_preview_window(AppContext& app) {
  auto& shell = app.shell;
  // The same steps as in toggle_capture_window with the two windows swapped. Hiding a visible
  // preview returns early and leaves the capture window untouched.
  if (shell.has_window(labels::preview) && is_visible(app, labels::preview)) {
    (void)shell.hide(labels::preview);
    return;
  }
  hide_if_present(app, labels::capture);
  if (!shell.has_window(labels::preview)) {
    if (auto built = build_preview_window(app); !built) {
      log_error("failed to build task preview window", built.error());
      return;
    }
  }
  if (!shell.has_window(labels::preview)) return;
  // Every showing starts compact, placed for that size.
  (void)shell.set_inner_size(labels::preview, preview_compact_size);
  // Needed for a window built earlier, as the cursor may be on another monitor by now. It follows
  // the resize because the preview may have been left at its expanded height of 420.
  place_on_cursor_monitor(app, labels::preview, preview_placement);
  bring_to_front(app, labels::preview);
}

// ---------------------------------------------------------------- notification overlay

namespace {

// The overlay is in the accessibility tree while its page takes the mouse (it shows something)
// and out of it while click-through: then it draws nothing of its own.
void set_notify_presence(AppContext& app, shell::AccessiblePresence presence) {
  // A failure is logged and not returned, so the caller still goes on to place, show or hide the
  // overlay.
  if (auto set = app.shell.set_accessible_presence(labels::notify, presence); !set)
    log_error("failed to change the notify window's accessibility", set.error());
}

// A dismissed overlay lets clicks through. It stays mapped only where the desktop keeps it out
// of its window lists; elsewhere (Wayland without layer-shell, as on GNOME) a mapped overlay is
// an ordinary window in the overview and the window list, so it is hidden instead.
void set_aside_notify_window(AppContext& app) {
  auto& shell = app.shell;
  if (!shell.has_window(labels::notify)) return;
  (void)shell.set_mouse_input(labels::notify, shell::MouseInput::PassThrough);
  set_notify_presence(app, shell::AccessiblePresence::Absent);
  if (!shell.overlays_kept_out_of_window_lists()) (void)shell.hide(labels::notify);
}

}  // namespace

shell::NavigationDecision notify_navigation_hook(AppContext& app, const url::Url& address) {
  using shell::NavigationDecision;
  // The overlay's page runs its window with three signals: "desktop-notify=show",
  // "desktop-notify=dismiss", and "desktop-notify=open" followed by an href pair. Any other query
  // on this path does nothing and is cancelled at the end.
  if (!is_own_page_address(address, routes::notify)) return NavigationDecision::Cancel;
  auto& shell = app.shell;

  const url::QueryPairs pairs = url::query_pairs(address);
  if (pairs.size() == 1 && pairs[0].first == "desktop-notify") {
    const std::string& value = pairs[0].second;
    if (value == "show") {
      // This hook is also declared in the header and may be called with no overlay present; the
      // window is then built first, and the same signal goes on to show it.
      if (!shell.has_window(labels::notify)) {
        if (auto built = build_notify_window(app); !built) {
          log_error("failed to build notify window", built.error());
          return NavigationDecision::Cancel;
        }
      }
      if (!shell.has_window(labels::notify)) return NavigationDecision::Cancel;
      (void)shell.set_mouse_input(labels::notify, shell::MouseInput::Receive);
      // Together with the input call above, this reverses set_aside_notify_window. Both come
      // before the show, so that a hidden overlay is not brought up while still set to let clicks
      // through.
      set_notify_presence(app, shell::AccessiblePresence::Present);
      place_on_cursor_monitor(app, labels::notify, notify_placement);
      (void)shell.show(labels::notify);  // the window is not focusable; focus stays put
      return NavigationDecision::Cancel;
    }
    if (value == "dismiss") {
      set_aside_notify_window(app);
      return NavigationDecision::Cancel;
    }
  }
  // A value that is_safe_next_path refuses does not count as an open signal: the overlay stays as
  // it is, and the load is cancelled below.
  if (pairs.size() == 2 && pairs[0].first == "desktop-notify" && pairs[0].second == "open" &&
      pairs[1].first == "href" && is_safe_next_path(pairs[1].second)) {
    // Done before the target is examined, so the overlay is set aside whichever branch follows.
    set_aside_notify_window(app);
    // The joined text is parsed and its origin compared again, because text added to an origin can
    // change the host: an origin followed by "@host/" reads as user information and a different
    // host.
    auto target = url::parse(std::string(build::service_origin) + pairs[1].second);
    if (target && is_same_origin(*target)) {
      open_in_main_window(app, *target);
    } else {
      // Without a usable target the main window still comes up, so opening a notification has a
      // visible result.
      show_main_window(app, HomeCheck::ReturnToHome);
    }
    return NavigationDecision::Cancel;
  }
  return address.has_query() ? NavigationDecision::Cancel : NavigationDecision::Allow;
}

Status build_notify_window(AppContext& app) {
  shell::WindowSettings settings =
      overlay_settings(app, labels::notify, routes::notify, MessageKey::Notifications,
                       MessageKey::NotifyWindowDescription, notify_size);
  // Mapped from the start only where it stays out of the desktop's window lists.
  settings.visible = app.shell.overlays_kept_out_of_window_lists();
  settings.focusable = false;
  // Empty until its page shows something: out of the accessibility tree until then.
  settings.accessible_role = shell::AccessibleRole::Notification;
  settings.accessible_presence = shell::AccessiblePresence::Absent;
  settings.on_navigation = [&app](const url::Url& address, shell::Initiator) {
    return notify_navigation_hook(app, address);
  };
  settings.on_new_window = [](const url::Url& address, shell::Initiator) {
    return new_window_deny_all(address);
  };
  // The click-through call below names the window by label and so has to follow creation. A new
  // overlay thus starts in the state that a dismissal leaves, and the "show" signal later makes it
  // take the mouse.
  if (auto created = app.shell.create_window(std::move(settings)); !created) return created;
  (void)app.shell.set_mouse_input(labels::notify, shell::MouseInput::PassThrough);
  place_on_cursor_monitor(app, labels::notify, notify_placement);
  return {};
}

// ---------------------------------------------------------------- quick composer

bool is_request_composer(const url::Url& address) {
  // Matches "/me?new=1&intent=request", with the pairs in either order and others beside them.
  if (!is_same_origin(address) || address.pathname() != "/me") return false;
  const url::QueryPairs pairs = url::query_pairs(address);
  return has_pair(pairs, "new", "1") && has_pair(pairs, "intent", "request");
}

bool is_task_composer(const url::Url& address) {
  // This test and is_request_composer cannot both hold, since one needs the intent=request pair
  // and the other needs it absent. On the tasks path, new=1 with another intent, or with none,
  // counts as the task composer.
  if (!is_same_origin(address) || address.pathname() != routes::tasks) return false;
  const url::QueryPairs pairs = url::query_pairs(address);
  return has_pair(pairs, "new", "1") && !has_pair(pairs, "intent", "request");
}

void switch_quick_composer(AppContext& app, std::string_view path, std::string_view title,
                           const ComposerPageTest& test) {
  auto& shell = app.shell;
  // There is one quick window for both composers. `test` tells whether it already shows the wanted
  // one; if so, it is only retitled and raised, and the page is not loaded again under the user.
  if (shell.has_window(labels::quick)) {
    // An address that cannot be read leaves the page alone.
    if (auto current = shell.current_address(labels::quick); current && !test(*current)) {
      if (auto navigated = shell.navigate(labels::quick, service_address(path)); !navigated) {
        log_error("failed to switch quick composer", navigated.error());
      }
    }
    (void)shell.set_title(labels::quick, title);
    bring_to_front(app, labels::quick);
    return;
  }

  // Not based on overlay_settings: this window can be resized, and the fields not set here keep
  // their defaults. Its hooks use the same general and same-origin policies as the capture window.
  shell::WindowSettings settings;
  settings.label = std::string(labels::quick);
  settings.source = shell::ContentSource::Remote;
  settings.address = std::string(service_address(path).href());
  settings.title = std::string(title);
  settings.accessible_description =
      std::string(localized_text(app.system, MessageKey::QuickWindowDescription));
  settings.inner_size = quick_size;
  settings.resizable = true;
  settings.always_on_top = true;
  settings.top_frame_init_script = marker_script_for(labels::quick);
  settings.on_navigation = [&app](const url::Url& address, shell::Initiator initiator) {
    return general_navigation_policy(app, address, initiator);
  };
  settings.on_new_window = [&app](const url::Url& address, shell::Initiator initiator) {
    return new_window_by_same_origin(app, address, initiator);
  };
  if (auto created = shell.create_window(std::move(settings)); !created) {
    log_error("failed to build quick window", created.error());
    return;
  }
  bring_to_front(app, labels::quick);
}

// ---------------------------------------------------------------- focus loss

void apply_focus_loss_rule(AppContext& app, std::string_view label, bool focused) {
  if (focused) return;
  if (app.own_dialogs_open.contains(label)) return;  // the focus went to the window's own dialog
  // The quick composer and the notification overlay are not named here, so they stay up when the
  // focus moves away.
  if (label == labels::capture || label == labels::preview) (void)app.shell.hide(label);
}

void note_own_dialog(AppContext& app, std::string_view label, shell::OwnDialog change) {
  // Counts open dialogs per label. With two open the count is 2; the first close leaves 1 and the
  // focus rule still rests, and the second reaches 0 and erases the entry. The erase matters
  // because apply_focus_loss_rule asks only whether an entry exists, so a leftover zero would stop
  // the window from hiding.
  const auto found = app.own_dialogs_open.find(label);
  if (change == shell::OwnDialog::Opened) {
    if (found == app.own_dialogs_open.end())
      app.own_dialogs_open.emplace(std::string(label), 1);
    else
      ++found->second;
    return;
  }
  // A close without an open (or one too many) changes nothing.
  if (found != app.own_dialogs_open.end() && --found->second == 0)
    app.own_dialogs_open.erase(found);
}

}  // namespace quorvel
