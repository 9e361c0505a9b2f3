// What the application asks of its platform's window system. Windows are
// addressed by label only; the application keeps no window handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "url/url.h"

namespace quorvel::shell {

enum class NavigationDecision { Allow, Cancel };
enum class NewWindowDecision { Allow, Deny };
enum class PageLoadKind { Started, Finished };
// The steps of a top-level load reported besides its start and finish, so that a load that
// never starts or never gets an answer is noticed (the load watchdog of recovery).
enum class LoadProgress {
  Requested,  // the shell asked the webview for an address (a first load or navigate())
  Committed   // the document's response arrived and replaces the previous page
};
enum class MouseInput { Receive, PassThrough };
// A dialog of a window's own (its page's file chooser, print dialog) took or gave back the focus.
enum class OwnDialog { Opened, Closed };
// What a window is to assistive technologies (screen readers): an ordinary window, or a
// notification that speaks for itself when it appears.
enum class AccessibleRole { Window, Notification };
// Whether assistive technologies meet a shown window at all: a transparent overlay that draws
// nothing stays out of their tree while it is empty.
enum class AccessiblePresence { Present, Absent };
enum class CloseDecision { Proceed, Veto };

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// A monitor's usable rectangle in physical desktop pixels, without panels and docks.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Monitor {
  WorkArea work_area;
  double scale_factor = 1.0;
};

// Where a new window appears before the application places it itself.
enum class InitialPosition {
  SystemChosen,              // left to the window manager
  Centered,                  // centred on the current monitor
  CenteredInPrimaryWorkArea  // centred in the primary monitor's work area, kept inside it (margin
                             // 0)
};

// Where the page of a window comes from.
enum class ContentSource {
  Remote,   // a URL of the service origin (or anything the navigation hook allows later)
  Embedded  // an asset compiled into the executable, e.g. "index.html"
};

// What a window offers of a browser tab (keys, zoom, find, context menu).
enum class WindowKind {
  Content,    // a window the service is read and browsed in: every key and menu item
  Auxiliary,  // a small overlay of the service: zoom and the clipboard only
  Splash      // the application's own page: nothing of a browser
};

// Why a window's top-level page did not load (never reported for subframes).
enum class LoadFailureKind {
  Cancelled,        // replaced by another load, stopped, or refused by a navigation decision
  NoConnection,     // refused, reset, unreachable host or network, proxy failure
  NameNotResolved,  // DNS
  TimedOut,
  Tls,         // certificate or handshake failure; never bypassed
  HttpStatus,  // the top-level document arrived with a status of 400 or above
  Other
};
struct LoadFailure {
  LoadFailureKind kind = LoadFailureKind::Other;
  int http_status = 0;  // HttpStatus only
  url::Url address;     // the address that was to be shown
  std::string message;  // the platform's own text, for the log
};

// How the web content process shared by the windows ended.
enum class WebContentEnd { Crashed, ExceededMemory, EndedByApplication };
enum class Responsiveness { Responsive, Unresponsive };
enum class NetworkAvailability { Available, Unavailable };
// Whether the web content of the windows runs in the platform's sandbox. Where it does not, a
// page that breaks the engine runs with the user's rights.
enum class WebSandbox { On, Off };

// Who started a navigation or a new-window request: the user (a click or a key press, and a
// script that runs for one), the service's own page in the window's top frame asking for itself
// (WebKit drops the gesture once a page awaits WebCrypto, as its auth library does before a
// sign-in starts), or the page by itself. Outside handlers open for the user; a sign-in start
// also for the service.
enum class Initiator { User, Service, Page };

using NavigationHook = std::function<NavigationDecision(const url::Url&, Initiator)>;
using NewWindowHook = std::function<NewWindowDecision(const url::Url&, Initiator)>;
using PageLoadHook = std::function<void(PageLoadKind, const url::Url&)>;

struct WindowSettings {
  std::string label;
  ContentSource source = ContentSource::Remote;
  std::string address;  // absolute URL for Remote, asset path ("index.html") for Embedded
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool visible = true;
  bool transparent = false;  // window and webview background
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool focusable = true;  // false: never activated, also when clicked
  InitialPosition position = InitialPosition::SystemChosen;
  WindowKind kind = WindowKind::Content;
  // Read by assistive technologies beside the title: what the window is, so that two windows
  // with the same title differ.
  std::string accessible_description;
  AccessibleRole accessible_role = AccessibleRole::Window;
  AccessiblePresence accessible_presence = AccessiblePresence::Present;
  // Installed for the top-level frame only, run at document start of every document.
  std::optional<std::string> top_frame_init_script;
  NavigationHook on_navigation;  // top-level navigations; unset allows everything
  NewWindowHook on_new_window;   // unset denies everything
  PageLoadHook on_page_load;
};

// Application-wide listener for the events of every window.
struct WindowEventListener {
  std::function<CloseDecision(std::string_view label)> on_close_requested;
  std::function<void(std::string_view label, bool focused)> on_focus_changed;
  // Reported before the focus moves to the dialog, and once it is gone.
  std::function<void(std::string_view label, OwnDialog change)> on_own_dialog;
  // The user activated a desktop notification the window's page showed.
  std::function<void(std::string_view label)> on_web_notification_activated;

  // Page life, for recovery. Substitute pages (show_substitute_page) are never reported
  // as page loads, neither here nor to a window's own page-load hook.
  std::function<void(std::string_view label, PageLoadKind kind, const url::Url& address)>
      on_page_load;
  std::function<void(std::string_view label, LoadProgress step, const url::Url& address)>
      on_load_progress;
  std::function<void(std::string_view label, const LoadFailure& failure)> on_load_failed;
  // Once per end of the shared web content process, whatever the number of windows.
  std::function<void(WebContentEnd how)> on_web_content_ended;
  std::function<void(std::string_view label, Responsiveness state)> on_responsiveness_changed;
  // The system's view of the network changed (a hint: it may be wrong either way).
  std::function<void(NetworkAvailability state)> on_network_changed;
  // The window was shown (mapped by the application or by the user).
  std::function<void(std::string_view label)> on_shown;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual Status create_window(WindowSettings settings) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Whether the desktop keeps the always-on-top overlays (skip-taskbar, notification-type or
  // layer-surface windows) out of its window lists and overview. Where it does not, a mapped
  // overlay is an ordinary window there.
  virtual bool overlays_kept_out_of_window_lists() const { return true; }
  virtual Status destroy_window(std::string_view label) = 0;  // no close request

  // The two queries are safe from any thread (the update loop reads them).
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<bool> is_minimized(std::string_view label) const = 0;

  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status set_title(std::string_view label, std::string_view title) = 0;
  virtual Status set_inner_size(std::string_view label, LogicalSize size) = 0;
  virtual Status set_outer_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Status set_mouse_input(std::string_view label, MouseInput mode) = 0;
  // Takes a shown window out of the accessibility tree, or back in; the window stays shown.
  // A toolkit without such a tree leaves it alone.
  virtual Status set_accessible_presence(std::string_view label, AccessiblePresence presence) {
    (void)label;
    (void)presence;
    return {};
  }
  virtual Result<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;

  virtual Result<url::Url> current_address(std::string_view label) const = 0;
  virtual Status navigate(std::string_view label, const url::Url& address) = 0;
  // Runs a script in the window's page; the result is not reported.
  virtual Status run_script(std::string_view label, std::string_view script) = 0;
  // Shows `html` in place of a page that could not be shown, while the window keeps
  // `address` as its address (current_address reads it; reloading loads it). The document
  // has an opaque origin, no channel to the application, and its own links go through
  // the window's navigation hook like any navigation. Not reported as a page load.
  virtual Status show_substitute_page(std::string_view label, std::string_view html,
                                      const url::Url& address) = 0;
  // Ends the web content process the window's page runs in (a hung page); the end is
  // then reported through on_web_content_ended like any other.
  virtual Status end_web_content(std::string_view label) = 0;
  // Stops the window's load in progress; the page already shown (if any) stays.
  virtual Status stop_loading(std::string_view label) = 0;

  virtual Result<PhysicalPosition> cursor_position() const = 0;
  // The monitor containing a physical desktop point, or nothing.
  virtual Result<std::optional<Monitor>> monitor_at(PhysicalPosition point) const = 0;

  // Safe from any thread: runs the task on the event-loop thread.
  virtual Status post(std::function<void()> task) = 0;
  // Safe from any thread: runs the task on the event-loop thread after `delay`, on a timer
  // of the event loop's own: a task still pending when the shell ends never runs.
  virtual Status post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Ends the event loop with an exit code.
  virtual Status exit(int code) = 0;
  // Ends the event loop for a restart: after the loop has ended and the shell has cleaned up,
  // this executable starts again with this process's argument list. Safe from any thread; an
  // error means the request could not reach the event loop.
  virtual Status request_restart() = 0;
  // The fallback when request_restart fails: clean up, start again with this process's
  // arguments and end the process, from the calling thread.
  [[noreturn]] virtual void restart_now() = 0;

  // Decided once, before the first web content process starts; the same for the life of the
  // process. Safe to ask before any window exists.
  virtual WebSandbox web_sandbox() const = 0;
};

}  // namespace quorvel::shell
