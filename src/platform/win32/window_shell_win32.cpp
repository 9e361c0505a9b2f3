/*
 * Shows each application window as a native top-level window with a WebView2 control in its client
 * area, and runs the message loop that drives them. A window handle leads to its WindowRecord
 * through the window's user data, and a label leads to the same record through the shell's window
 * table. Webviews are made asynchronously once an environment is set, so addresses and scripts
 * wait in the record until its binding exists. Deferred work, timers and the end of the loop pass
 * through a message-only window, whose procedure handles them on the loop's thread. If the browser
 * process exits, the webviews are dropped and made again from a new environment, each with the
 * address it was meant to show.
 */
#include "platform/win32/window_shell_win32.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/assets.h"
#include "core/log.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"
#include "webshell/new_window.h"
#include "webshell/placement.h"

namespace quorvel::win32 {

// The state of one window. The shell's table shares ownership of it, the window's user data holds
// a plain pointer to it, and callbacks that may come late hold weak pointers. It must be owned by
// a shared_ptr before the window is created, because window_procedure calls shared_from_this on it
// for messages that arrive during creation.
struct WindowRecord : std::enable_shared_from_this<WindowRecord> {
  Win32WindowShell* shell = nullptr;
  shell::WindowSettings settings;
  std::string address;  // the first address, until the webview exists
  // Null while CreateWindowExW is still running and again once the window is destroyed; late
  // callbacks test it to learn that the window is gone.
  HWND window = nullptr;
  // Written by window_procedure from WM_SHOWWINDOW, WM_SIZE and WM_DESTROY. The queries read these
  // two flags and do not ask the system.
  std::atomic<bool> visible{false};
  std::atomic<bool> minimized{false};
  shell::MouseInput mouse = shell::MouseInput::Receive;
  std::unique_ptr<WebViewBinding> binding;
  // Set as soon as a controller is asked for, not when it arrives, so a second attach_webview in
  // between does not make a second webview. renew_environment clears it.
  bool webview_requested = false;
  FirstLoad first_load = FirstLoad::Held;  // until the first-load order lets it load
  std::vector<std::string> pending_scripts;  // run once the webview exists
};

namespace {

// Eight hexadecimal digits with the prefix take 10 characters and the terminator, so 16 are
// enough: E_ACCESSDENIED gives "0x80070005".
std::string hresult_text(HRESULT result) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(result));
  return buffer;
}

constexpr wchar_t window_class[] = L"quorvel.window";
constexpr wchar_t shadow_window_class[] = L"quorvel.window.shadow";
constexpr wchar_t task_window_class[] = L"quorvel.tasks";
// Messages from WM_APP upwards are left to applications, so these cannot clash with system
// messages. They are posted to the task window and mean nothing to the other window classes.
constexpr UINT task_message = WM_APP + 1;
constexpr UINT quit_message = WM_APP + 2;
constexpr UINT timer_message = WM_APP + 3;  // wparam: the id of a delayed task to set a timer for

// Text that is not valid UTF-8 becomes an empty string, not an error; a window with such a title
// gets an empty one.
std::wstring wide(std::string_view text) { return utf8_to_utf16(text).value_or(std::wstring()); }

// Null before WM_NCCREATE has stored the pointer and after WM_DESTROY or the shell's destructor
// has cleared it.
WindowRecord* record_of(HWND window) {
  return reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Falls back to 96, the DPI of 100% scaling, for a null window or one whose DPI cannot be read, so
// callers can divide by it and scale with it without a test.
UINT dpi_of(HWND window) {
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

DWORD style_for(const shell::WindowSettings& s) {
  // Keeps the parent's own painting out of the area covered by child windows, which is where the
  // webview draws.
  DWORD style = WS_CLIPCHILDREN;
  if (s.decorated) {
    style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (s.resizable) style |= WS_THICKFRAME;
    if (s.minimizable) style |= WS_MINIMIZEBOX;
    // A window that cannot be resized gets no maximize box either, since maximizing is a change of
    // size.
    if (s.maximizable && s.resizable) style |= WS_MAXIMIZEBOX;
  } else {
    // Without a frame there is nothing to drag and no maximize box, so resizable and maximizable
    // have no effect on the style here.
    style |= WS_POPUP;
    if (s.minimizable) style |= WS_MINIMIZEBOX;
  }
  return style;
}

DWORD ex_style_for(const shell::WindowSettings& s) {
  DWORD style = 0;
  if (s.always_on_top) style |= WS_EX_TOPMOST;
  // A tool window has no taskbar button (and no Alt+Tab entry).
  style |= s.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (!s.focusable) style |= WS_EX_NOACTIVATE;
  return style;
}

// The outer size for an inner (client) size in logical pixels, at the window's DPI.
SIZE outer_for_inner(HWND window, shell::LogicalSize inner) {
  const UINT dpi = dpi_of(window);
  RECT rect{0, 0, physical_length(inner.width, dpi), physical_length(inner.height, dpi)};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Gives the window a client area of the logical size at its DPI. The frame is computed first and
// then corrected by what the system actually made of it (window managers under Wine frame
// windows their own way).
void set_inner_size_of(HWND window, shell::LogicalSize inner) {
  const UINT dpi = dpi_of(window);
  const LONG width = physical_length(inner.width, dpi);
  const LONG height = physical_length(inner.height, dpi);
  SIZE outer = outer_for_inner(window, inner);
  SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(window, &client);
  // Adds the difference between the client area wanted and the one obtained. If 800 was asked for
  // and the client came out 790 wide, the outer width grows by 10. The correction is made once and
  // not checked again.
  if (client.right != width || client.bottom != height) {
    outer.cx += width - client.right;
    outer.cy += height - client.bottom;
    SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Does nothing while there is no webview, as WM_SIZE arrives before one exists. attach_webview
// therefore calls it as soon as the binding is in place.
void resize_webview(WindowRecord& record) {
  if (!record.binding || record.window == nullptr) return;
  RECT client{};
  GetClientRect(record.window, &client);
  record.binding->set_bounds(client);
}

void apply_mouse_input(WindowRecord& record) {
  // Click-through: a layered, transparent (in the hit-testing sense) window passes the mouse to
  // whatever lies below it.
  LONG_PTR ex = GetWindowLongPtrW(record.window, GWL_EXSTYLE);
  if (record.mouse == shell::MouseInput::PassThrough) {
    ex |= WS_EX_LAYERED | WS_EX_TRANSPARENT;
    SetWindowLongPtrW(record.window, GWL_EXSTYLE, ex);
    // A layered window is not drawn until its attributes are set. Alpha 255 keeps it fully opaque,
    // so only the hit-testing changes.
    SetLayeredWindowAttributes(record.window, 0, 255, LWA_ALPHA);
  } else {
    ex &= ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT | WS_EX_LAYERED);
    SetWindowLongPtrW(record.window, GWL_EXSTYLE, ex);
  }
  // The system caches style data, so a change made with SetWindowLongPtrW takes full effect only
  // after SetWindowPos with SWP_FRAMECHANGED. Size, position and stacking order stay as they are.
  SetWindowPos(record.window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

RECT primary_work_area() {
  RECT area{};
  // The point (0, 0) lies on the primary monitor by definition. If the monitor cannot be read,
  // SPI_GETWORKAREA below gives the work area of the same monitor.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// Moves a new window to its initial position. It measures the outer rectangle as it stands, so it
// must run after set_inner_size_of; centring before that would use the default size.
void place(WindowRecord& record) {
  const auto position = record.settings.position;
  if (position == shell::InitialPosition::SystemChosen) return;
  RECT outer{};
  GetWindowRect(record.window, &outer);
  const LONG width = outer.right - outer.left;
  const LONG height = outer.bottom - outer.top;
  RECT area{};
  if (position == shell::InitialPosition::CenteredInPrimaryWorkArea) {
    area = primary_work_area();
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // Centring without the primary monitor being named uses the monitor that the system put the
    // window on.
    GetMonitorInfoW(MonitorFromWindow(record.window, MONITOR_DEFAULTTONEAREST), &info);
    area = info.rcWork;
  }
  // The rectangle from the shared placement code may differ in size from the window, which is why
  // the final SetWindowPos sets the size as well as the position.
  RECT target = centre_in_work_area(area, width, height);
  if (position == shell::InitialPosition::Centered) {
    // Centred only: the size stays what was asked for.
    target.left = area.left + ((area.right - area.left) - width) / 2;
    // With a work area from 0 to 1040 and a window 600 high, the top is 0 + (1040 - 600) / 2 =
    // 220. A window higher than the area gets a top above it, as its size is left alone.
    target.top = area.top + ((area.bottom - area.top) - height) / 2;
    target.right = target.left + width;
    target.bottom = target.top + height;
  }
  SetWindowPos(record.window, nullptr, target.left, target.top, target.right - target.left,
               target.bottom - target.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Declared ahead because register_classes needs their addresses, while their bodies need
// Internals, which is defined further down.
LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the three window classes once per process. The static's initializer runs a single
// time, even with several callers, and its result is kept: further shells reuse the classes, and
// after a failure each later call fails too.
Status register_classes() {
  static const bool registered = [] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW plain{};
    plain.cbSize = sizeof plain;
    plain.lpfnWndProc = window_procedure;
    plain.hInstance = instance;
    plain.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    plain.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    plain.lpszClassName = window_class;
    // Copied from the plain class, so both kinds of window share one procedure, cursor and icon
    // and differ only in the drop shadow and the name. The style belongs to the class, so the
    // choice is made when a window is created.
    WNDCLASSEXW shadow = plain;
    shadow.style = CS_DROPSHADOW;  // the shadow of undecorated windows that ask for one
    shadow.lpszClassName = shadow_window_class;
    WNDCLASSEXW tasks{};
    tasks.cbSize = sizeof tasks;
    tasks.lpfnWndProc = task_window_procedure;
    tasks.hInstance = instance;
    tasks.lpszClassName = task_window_class;
    return RegisterClassExW(&plain) != 0 && RegisterClassExW(&shadow) != 0 &&
           RegisterClassExW(&tasks) != 0;
  }();
  if (!registered) return win32_failure("cannot register the window classes", GetLastError());
  return {};
}

}  // namespace

// Lets the window procedures, which are free functions, reach the shell's private members: a
// nested type has the access of the class around it.
struct Win32WindowShell::Internals {
  static void run_tasks(Win32WindowShell& shell) { shell.run_tasks(); }
  static void start_timer(Win32WindowShell& shell, UINT_PTR id) { shell.start_timer(id); }
  static void run_timer(Win32WindowShell& shell, UINT_PTR id) { shell.run_timer(id); }
  static const shell::WindowEventListener& listener(Win32WindowShell& shell) {
    return shell.listener_;
  }
  // Takes a destroyed window out of the shell's books. window_procedure calls it from WM_DESTROY,
  // so it may be running inside a callback of the very webview that goes; the binding is therefore
  // parked in retired_ and released by a posted task.
  static void forget(Win32WindowShell& shell, WindowRecord& record) {
    // Kept alive to the end of this call, whether the table still held it or not.
    auto keep = record.weak_from_this().lock();
    // Out of the table before the window handle goes: a record found by label has a window.
    (void)shell.windows_.remove(record.settings.label, record);
    // Marks the record as gone for callbacks that still hold a weak pointer to it, such as a
    // controller that arrives after the window was closed.
    record.window = nullptr;
    if (record.binding) shell.retired_.push_back(std::move(record.binding));
    shell.content_ends_.view_gone(record.settings.label);
    shell.initial_loads_.drop(record.settings.label);
    // The bindings go once the callback that destroyed them has returned.
    if (!shell.retired_.empty()) (void)shell.post([&shell] { shell.retired_.clear(); });
  }
};

namespace {

using Internals = Win32WindowShell::Internals;

// Runs the body of a window callback and turns an exception into the fallback answer. The system
// calls these procedures, and no C++ exception may pass through its frames; noexcept ends the
// process should one still get out.
template <class F>
LRESULT guarded(LRESULT fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    log_line("unexpected failure in a window callback");
    return fallback;
  }
}

// The procedure of the message-only window. It hands the three kinds of deferred work to the
// shell, on the thread that created the window, and leaves everything else to the system.
LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // The shell arrives as the last argument of CreateWindowExW. The message then goes on to
    // DefWindowProcW, whose nonzero answer lets the creation continue.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE and after the shell's destructor has cleared
  // it; the tests below then skip the shell.
  auto* shell = reinterpret_cast<Win32WindowShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == task_message && shell != nullptr) {
    return guarded(0, [&] {
      Internals::run_tasks(*shell);
      return LRESULT{0};
    });
  }
  if (message == timer_message && shell != nullptr) {
    return guarded(0, [&] {
      Internals::start_timer(*shell, static_cast<UINT_PTR>(wparam));
      return LRESULT{0};
    });
  }
  if (message == WM_TIMER && shell != nullptr) {
    return guarded(0, [&] {
      Internals::run_timer(*shell, static_cast<UINT_PTR>(wparam));
      return LRESULT{0};
    });
  }
  if (message == quit_message) {
    // PostQuitMessage acts on the calling thread, so it has to be called here and not in exit,
    // which may run elsewhere. The exit code travels in wparam.
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The procedure of the application windows. It finds the record, answers the messages it knows and
// sends the rest to DefWindowProcW. If a handler throws, the message counts as answered with 0 and
// the default handling is skipped.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  WindowRecord* raw = record_of(window);
  if (raw == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // Messages the switch does not answer go to DefWindowProcW (-1 is no answer here: no
  // message below answers it).
  constexpr LRESULT unanswered = -1;
  const LRESULT answer = guarded(0, [&]() -> LRESULT {
    // Holds the record to the end of this message. DestroyWindow below sends WM_DESTROY before it
    // returns, which takes the record out of the table while its settings are still in use here.
    auto record = raw->shared_from_this();
    const auto& s = record->settings;
    switch (message) {
      case WM_CLOSE: {
        // Returning 0 without destroying anything is what keeps the window open. destroy_window
        // calls DestroyWindow directly, so neither this setting nor the listener's veto holds it
        // back.
        if (!s.closable) return 0;  // the user cannot close it
        const auto& listener = Internals::listener(*record->shell);
        if (listener.on_close_requested &&
            listener.on_close_requested(s.label) == shell::CloseDecision::Veto)
          return 0;
        DestroyWindow(window);
        return 0;
      }
      case WM_DESTROY:
        record->visible = false;
        // Cleared before the record is forgotten, so messages that follow, such as WM_NCDESTROY,
        // find no record and go to the system.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        Internals::forget(*record->shell, *record);
        return 0;
      case WM_ACTIVATE: {
        const auto& listener = Internals::listener(*record->shell);
        if (listener.on_focus_changed)
          listener.on_focus_changed(s.label, LOWORD(wparam) != WA_INACTIVE);
        // The frame has no use for the keyboard, so the focus is passed on to the page. Answering
        // 0 skips the default handling, which would give the focus to the frame.
        if (LOWORD(wparam) != WA_INACTIVE && record->binding) record->binding->move_focus();
        return 0;
      }
      case WM_MOUSEACTIVATE:
        // A window that takes no focus is not activated by a click either.
        if (!s.focusable) return MA_NOACTIVATE;
        break;
      case WM_SHOWWINDOW:
        // Follows showing and hiding, whoever caused it, so is_visible is right also for changes
        // that did not come through show or hide.
        record->visible = wparam != FALSE;
        if (record->binding) record->binding->set_visible(wparam != FALSE);
        break;
      case WM_SIZE:
        // Minimizing is kept apart from visibility. The webview is shown only if the window is
        // both visible and not minimized, which is the same condition that attach_webview uses for
        // a webview that arrives later.
        record->minimized = wparam == SIZE_MINIMIZED;
        if (record->binding)
          record->binding->set_visible(wparam != SIZE_MINIMIZED && record->visible);
        resize_webview(*record);
        return 0;
      case WM_GETMINMAXINFO:
        if (s.min_inner_size && s.resizable) {
          auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
          // Windows wants the smallest outer size, while the setting is an inner one in logical
          // pixels. It is converted anew on each request, so it follows the DPI of the monitor the
          // window is on.
          const SIZE minimum = outer_for_inner(window, *s.min_inner_size);
          info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
          return 0;
        }
        break;
      case WM_DPICHANGED: {
        // Per-monitor DPI: take the size Windows suggests for the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_ERASEBKGND:
        // A nonzero answer tells the system that the background has been dealt with, so it is not
        // filled and stays see-through.
        if (s.transparent) return 1;  // nothing behind the webview
        break;
      default:
        break;
    }
    return unanswered;
  });
  return answer == unanswered ? DefWindowProcW(window, message, wparam, lparam) : answer;
}

}  // namespace

// Translates between the edges of a RECT and the origin and size used by the shared placement
// code. An area with left 0, top 40, right 1920 and bottom 1080 is passed on as x 0, y 40, width
// 1920, height 1040.
RECT centre_in_work_area(const RECT& area, LONG width, LONG height) {
  const webshell::Rect outer = webshell::centre_in_work_area(
      {area.left, area.top, area.right - area.left, area.bottom - area.top}, width, height);
  return RECT{static_cast<LONG>(outer.x), static_cast<LONG>(outer.y),
              static_cast<LONG>(outer.x + outer.width), static_cast<LONG>(outer.y + outer.height)};
}

// Logical to physical pixels, rounded to the nearest: 800 at 144 DPI is 800 * 144 / 96 = 1200. The
// result lies between 1 and half the largest LONG, which leaves room to add a frame without
// overflow. Negative, infinite and NaN input gives 1, since casting such values could be
// undefined.
LONG physical_length(double logical, UINT dpi) {
  if (!std::isfinite(logical) || logical < 0) return 1;
  const double scaled = std::round(logical * static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI);
  if (scaled > static_cast<double>(std::numeric_limits<LONG>::max() / 2))
    return std::numeric_limits<LONG>::max() / 2;
  return std::max<LONG>(static_cast<LONG>(scaled), 1);
}

// Builds a shell on the thread that will run the loop, since the task window belongs to the thread
// that creates it. The classes must be registered before that window can be made. Any failure up
// to there is returned; a failing network watch is only logged.
Result<std::unique_ptr<Win32WindowShell>> Win32WindowShell::create(DevTools dev_tools,
                                                                   NetworkWatch::Probe network,
                                                                   ProcessEnder ender) {
  if (auto registered = register_classes(); !registered) return std::unexpected(registered.error());
  if (!ender) return fail("no way to end processes");
  std::unique_ptr<Win32WindowShell> shell(new Win32WindowShell());
  shell->dev_tools_ = dev_tools;
  shell->end_process_ = std::move(ender);
  // A message-only window receives the posted tasks on this thread.
  shell->task_window_.reset(CreateWindowExW(0, task_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, GetModuleHandleW(nullptr), shell.get()));
  if (!shell->task_window_) return win32_failure("cannot create the task window", GetLastError());
  // The shell lives on the heap and does not move when the unique_ptr is returned, so the
  // callbacks may keep this pointer. The destructor stops the watch before anything else for the
  // same reason.
  Win32WindowShell* raw = shell.get();
  auto watch = NetworkWatch::start(
      std::move(network), [raw](std::function<void()> task) { return raw->post(std::move(task)); },
      [raw](shell::NetworkAvailability state) {
        if (raw->listener_.on_network_changed) raw->listener_.on_network_changed(state);
      });
  // Without it windows still come back on their timers and when shown.
  if (watch)
    shell->network_ = std::move(*watch);
  else
    log_error("failed to watch the network", watch.error());
  return shell;
}

// Several webviews can tell of one ended renderer. content_ends_ decides which of them leads to a
// post, and the posted task takes the combined report, if there still is one.
void Win32WindowShell::report_content_end(const std::string& label, shell::WebContentEnd how) {
  // One report, from the loop, once each webview of the group has had its say.
  if (content_ends_.view_ended(label, how) != webshell::ContentEndReports::Delivery::Post) return;
  (void)post([this] {
    auto end = content_ends_.take();
    if (end && listener_.on_web_content_ended) listener_.on_web_content_ended(*end);
  });
}

void Win32WindowShell::page_finished(const std::string& label) {
  // A page loaded after the report is served by a living renderer: if this window's webview
  // was not among those ended it will never tell of the end, so it is not waited for.
  content_ends_.page_finished(label);
}

// Should the first service page hang, the other windows' pages load after a while anyway.
void Win32WindowShell::start_initial_loads_limit() {
  // Needed only while a first page holds others back, and set up once per shell, however many
  // windows are created.
  if (!initial_loads_.leading() || initial_loads_limit_set_) return;
  initial_loads_limit_set_ = true;
  // The timer goes with the shell, and a late one finds nothing waiting.
  if (auto set = post_after(webshell::initial_loads_time_limit,
                            [this] { initial_loads_.release_all(); });
      !set) {
    log_error("failed to time the first loads", set.error());
    // Without a timer nothing would bound the wait, so the held pages load at once.
    initial_loads_.release_all();
  }
}

// Tears down from the outside in: first the sources of new work, then the webviews and their
// windows, then the environment they came from, and last the tasks that never ran.
Win32WindowShell::~Win32WindowShell() {
  network_.reset();  // no notification reaches the loop from here on
  initial_loads_.cancel_all();  // no page starts loading in a window being torn down
  for (auto& record : windows_.take_all()) {
    // The webview is released while its parent window still exists.
    record->binding.reset();
    if (record->window != nullptr) {
      // With the user data cleared, the WM_DESTROY sent by DestroyWindow finds no record, so
      // forget does not run and posts nothing to a shell that is going away.
      SetWindowLongPtrW(record->window, GWLP_USERDATA, 0);
      DestroyWindow(record->window);
      record->window = nullptr;
    }
  }
  retired_.clear();
  environment_.reset();
  if (task_window_) SetWindowLongPtrW(task_window_.get(), GWLP_USERDATA, 0);
  // Pending delayed tasks go with the shell: their timers end with the task window, and what
  // they hold is let go here.
  std::map<UINT_PTR, DelayedTask> delayed;
  {
    std::lock_guard lock(mutex_);
    delayed.swap(delayed_);
  }
}

// The webviews hold a pointer to listener_ itself, so a new listener also takes effect for those
// that already exist.
void Win32WindowShell::set_event_listener(shell::WindowEventListener listener) {
  listener_ = std::move(listener);
}

// Windows may be created before the environment is ready; attach_webview leaves them alone until
// then, and this call gives each of them its webview.
void Win32WindowShell::set_environment(ComPtr<ICoreWebView2Environment> environment) {
  environment_ = std::move(environment);
  for (auto& record : windows_.all()) attach_webview(record);
}

// Asked for a new environment by renew_environment, after the browser process has exited.
void Win32WindowShell::set_environment_source(EnvironmentSource source) {
  environment_source_ = std::move(source);
}

void Win32WindowShell::browser_exited() {
  // Every webview tells of it; the renewal runs once, from the loop, after the callbacks.
  if (renewing_) return;
  // Stays set until the new environment has arrived or failed, so further reports in the meantime
  // start no second renewal.
  renewing_ = true;
  (void)post([this] { renew_environment(); });
}

// Replaces the environment and all webviews after the browser process has gone. It saves the
// addresses, retires the bindings, moves to a new generation and asks the source for an
// environment; set_environment then attaches a webview to each window again.
void Win32WindowShell::renew_environment() {
  const std::vector<std::shared_ptr<WindowRecord>> records = windows_.all();
  // The old webviews cannot load again: each window keeps the address it meant to show, and
  // its webview goes once this task has returned.
  for (auto& record : records) {
    if (record->binding) {
      record->address = record->binding->intended_address();
      retired_.push_back(std::move(record->binding));
    }
    // Also cleared for a window whose controller was still being made, since that one belongs to
    // the old environment and will be turned away.
    record->webview_requested = false;
  }
  if (!retired_.empty()) (void)post([this] { retired_.clear(); });
  content_ends_.forget_application_end();  // nothing is left to tell of it
  environment_.reset();
  // Controllers asked for from the old environment may still arrive. They carry the old number,
  // and attach_webview closes them when it differs from this one.
  ++environment_generation_;
  if (!environment_source_) {
    renewing_ = false;
    log_line("failed to start the web content again: no WebView2 environment source");
    return;
  }
  // The shell outlives its loop, where `done` runs.
  auto started = environment_source_([this](Result<ComPtr<ICoreWebView2Environment>> made) {
    renewing_ = false;
    if (!made) {
      log_error("failed to start the web content again", made.error());
      return;
    }
    // Also serves the windows that were created while the renewal was under way.
    set_environment(std::move(*made));
  });
  if (!started) {
    renewing_ = false;
    log_error("failed to start the web content again", started.error());
  }
}

// Asks for the webview of a window and, when the controller arrives, binds it and brings it up to
// date with the record. Calling it too early or twice does no harm. After a failure the request
// stays marked, so the next attempt comes with a renewed environment.
void Win32WindowShell::attach_webview(const std::shared_ptr<WindowRecord>& record) {
  if (!environment_ || record->webview_requested || record->window == nullptr) return;
  record->webview_requested = true;
  // A weak pointer, so that a pending request does not keep a closed window's record alive.
  std::weak_ptr<WindowRecord> weak = record;
  auto environment = environment_;
  const unsigned generation = environment_generation_;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, weak, environment, generation](HRESULT result,
                                            ICoreWebView2Controller* controller) -> HRESULT {
        auto record = weak.lock();
        if (!record || record->window == nullptr || generation != environment_generation_) {
          // The window was closed or the environment replaced while the controller was being made.
          // Closing it ends the webview, which nothing else would own.
          if (controller != nullptr) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || controller == nullptr) {
          log_line("failed to create the webview of \"" + record->settings.label +
                   "\": " + hresult_text(result));
          return S_OK;
        }
        // A reference here, but the lambdas below capture the string by value, so their reports
        // carry the right label even after the record is gone.
        const std::string& label = record->settings.label;
        auto binding = WebViewBinding::attach(
            environment, ComPtr<ICoreWebView2Controller>(controller), record->settings,
            record->address, dev_tools_,
            WebViewReports{&listener_,
                           [this, label](shell::WebContentEnd how) {
                             report_content_end(label, how);
                           },
                           [this, label] { page_finished(label); }, [this] { browser_exited(); },
                           [this, label] { initial_loads_.finished(label); }},
            record->first_load);
        if (!binding) {
          log_error("failed to set up the webview of \"" + record->settings.label + "\"",
                    binding.error());
          return S_OK;
        }
        record->binding = std::move(*binding);
        // The window may have been resized, shown or minimized while there was no webview to tell,
        // so size and visibility are applied now from the present state.
        resize_webview(*record);
        record->binding->set_visible(record->visible && !record->minimized);
        // Runs the waiting scripts in the order in which they were given. The list is emptied
        // first, so a webview made later in a renewal does not run them again.
        for (const auto& script : std::exchange(record->pending_scripts, {}))
          (void)record->binding->run_script(script);
        return S_OK;
      });
  const HRESULT result = environment_->CreateCoreWebView2Controller(record->window, handler.get());
  if (FAILED(result)) {
    log_line("failed to create the webview of \"" + record->settings.label + "\": " +
             hresult_text(result));
  }
}

HWND Win32WindowShell::window_of(std::string_view label) const {
  auto record = windows_.find(label);
  return record ? (*record)->window : nullptr;
}

bool Win32WindowShell::has_window(std::string_view label) const {
  return windows_.contains(label);
}

// Creates the window and starts everything it needs. The label and the address are checked before
// any native window exists, so a refused request leaves nothing behind. The page itself may load
// long after this returns.
Status Win32WindowShell::create_window(shell::WindowSettings settings) {
  if (auto checked = webshell::check_label(settings, has_window(settings.label)
                                                          ? webshell::LabelInUse::Yes
                                                          : webshell::LabelInUse::No);
      !checked)
    return std::unexpected(checked.error());

  auto address = webshell::first_address(settings);
  if (!address) return std::unexpected(address.error());

  auto record = std::make_shared<WindowRecord>();
  record->shell = this;
  record->settings = std::move(settings);
  record->address = std::move(*address);
  const auto& s = record->settings;

  // The class brings the shadow, so it is used just for undecorated windows that ask for one.
  const bool shadow_class = !s.decorated && s.shadow;
  const std::wstring title = wide(s.title);
  // Messages already arrive during this call. The record goes along as the last argument, so
  // window_procedure can find it, but its window field is still null then.
  HWND window =
      CreateWindowExW(ex_style_for(s), shadow_class ? shadow_window_class : window_class,
                      title.c_str(), style_for(s), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), record.get());
  if (window == nullptr) return win32_failure("cannot create the window", GetLastError());
  record->window = window;
  // A window the user cannot close shows its close button greyed out.
  if (!s.closable) {
    if (HMENU system_menu = GetSystemMenu(window, FALSE))
      EnableMenuItem(system_menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  if (s.transparent) {
    // Let the desktop show through where the (zero-alpha) webview draws nothing.
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    // The inverted corners give a region outside the client area, so nothing is actually blurred;
    // what counts is that DWM then honours the alpha of the window's content. The region still
    // belongs to this code afterwards, hence DeleteObject.
    blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
    DwmEnableBlurBehindWindow(window, &blur);
    if (blur.hRgnBlur != nullptr) DeleteObject(blur.hRgnBlur);
  }
  // Size first, then position, because centring depends on the size. Showing the window comes
  // last, so it does not appear in one place and jump to another.
  set_inner_size_of(window, s.inner_size);
  place(*record);
  // Entered only now that the record has its handle, as the operations that look a window up by
  // label use the handle without testing it.
  windows_.add(s.label, record);
  // The first load waits its turn; the webview is made meanwhile.
  std::weak_ptr<WindowRecord> weak = record;
  initial_loads_.request(s.label, s.source, record->address, [weak] {
    auto alive = weak.lock();
    if (!alive || alive->window == nullptr) return;
    // Noted in the record as well as acted on: if the controller is still being made,
    // attach_webview passes this value on and the page loads from there.
    alive->first_load = FirstLoad::Now;
    if (!alive->binding) return;  // it loads when its webview exists
    if (auto started = alive->binding->start_first_load(); !started)
      log_error("failed to load the page of \"" + alive->settings.label + "\"", started.error());
  });
  start_initial_loads_limit();
  attach_webview(record);
  // SW_SHOWNA shows the window without activating it, which SW_SHOW would do to a window that must
  // not take the focus.
  if (s.visible) ShowWindow(window, s.focusable ? SW_SHOW : SW_SHOWNA);
  return {};
}

Status Win32WindowShell::destroy_window(std::string_view label) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    // No close request: straight to destruction (WM_DESTROY forgets the record).
    DestroyWindow(record.window);
    return {};
  });
}

Result<bool> Win32WindowShell::is_visible(std::string_view label) const {
  return windows_.with_record(label, [&](WindowRecord& record) -> Result<bool> {
    return record.visible.load();
  });
}

// Independent of is_visible: a minimized window still counts as visible.
Result<bool> Win32WindowShell::is_minimized(std::string_view label) const {
  return windows_.with_record(label, [&](WindowRecord& record) -> Result<bool> {
    return record.minimized.load();
  });
}

Status Win32WindowShell::show(std::string_view label) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    initial_loads_.start_now(label);
    ShowWindow(record.window, record.settings.focusable ? SW_SHOW : SW_SHOWNA);
    return {};
  });
}

Status Win32WindowShell::hide(std::string_view label) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    ShowWindow(record.window, SW_HIDE);
    return {};
  });
}

Status Win32WindowShell::unminimize(std::string_view label) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    // Skipped unless the window is minimized, because SW_RESTORE would also bring a maximized
    // window back to its normal size. SW_SHOWNOACTIVATE restores without taking the focus.
    if (IsIconic(record.window))
      ShowWindow(record.window, record.settings.focusable ? SW_RESTORE : SW_SHOWNOACTIVATE);
    return {};
  });
}

Status Win32WindowShell::set_focus(std::string_view label) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    if (!record.settings.focusable) return fail("the window does not take the focus");
    HWND window = record.window;
    // A minimized window is restored first, so that the focus goes to something the user can see.
    // Then the window comes to the front and the focus passes from the frame to the page.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    SetFocus(window);
    if (record.binding) record.binding->move_focus();
    return {};
  });
}

Status Win32WindowShell::set_title(std::string_view label, std::string_view title) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    if (!SetWindowTextW(record.window, wide(title).c_str()))
      return win32_failure("cannot set the title", GetLastError());
    return {};
  });
}

Status Win32WindowShell::set_inner_size(std::string_view label, shell::LogicalSize size) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    // The top-left corner stays where it is.
    set_inner_size_of(record.window, size);
    return {};
  });
}

Status Win32WindowShell::set_outer_position(std::string_view label,
                                            shell::PhysicalPosition position) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    // The position is that of the outer frame in physical pixels, so no DPI scaling is applied.
    SetWindowPos(record.window, nullptr, position.x, position.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
  });
}

Status Win32WindowShell::set_mouse_input(std::string_view label, shell::MouseInput mode) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    record.mouse = mode;
    apply_mouse_input(record);
    return {};
  });
}

Result<shell::PhysicalSize> Win32WindowShell::outer_size(std::string_view label) const {
  return windows_.with_record(label, [&](WindowRecord& record) -> Result<shell::PhysicalSize> {
    RECT rect{};
    // The rectangle includes the frame and is in physical pixels. A width or height below zero is
    // raised to 0 before the cast, as it would otherwise become a huge unsigned number.
    if (!GetWindowRect(record.window, &rect))
      return win32_failure("cannot read the window size", GetLastError());
    return shell::PhysicalSize{static_cast<std::uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
                               static_cast<std::uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))};
  });
}

Result<double> Win32WindowShell::scale_factor(std::string_view label) const {
  return windows_.with_record(label, [&](WindowRecord& record) -> Result<double> {
    // 144 DPI gives 144 / 96 = 1.5.
    return static_cast<double>(dpi_of(record.window)) / USER_DEFAULT_SCREEN_DPI;
  });
}

Result<url::Url> Win32WindowShell::current_address(std::string_view label) const {
  return windows_.with_record(label, [&](WindowRecord& record) -> Result<url::Url> {
    // Before the webview exists, this is the address it is going to load; afterwards the binding
    // is asked, since the page may have moved on.
    std::string text = record.address;
    if (record.binding) {
      auto source = record.binding->source();
      if (!source) return std::unexpected(source.error());
      text = std::move(*source);
    }
    auto address = url::parse(text);
    if (!address) return fail("not a valid address: " + text);
    return *address;
  });
}

// Works with or without a webview. Without one the address replaces the waiting one, and marking
// the first load as Now makes the webview load it as soon as it is attached.
Status Win32WindowShell::navigate(std::string_view label, const url::Url& address) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    // This load replaces the first one, and loads now.
    initial_loads_.drop(label);
    record.first_load = FirstLoad::Now;
    if (!record.binding) {
      record.address = std::string(address.href());  // loaded when the webview exists
      return {};
    }
    return record.binding->navigate(address.href());
  });
}

Status Win32WindowShell::run_script(std::string_view label, std::string_view script) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    if (!record.binding) {
      // Copied, because the view may not outlive this call; attach_webview runs it later.
      record.pending_scripts.emplace_back(script);
      return {};
    }
    return record.binding->run_script(script);
  });
}

Status Win32WindowShell::show_substitute_page(std::string_view label, std::string_view html,
                                              const url::Url& address) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    if (!record.binding) return fail("the window's webview is not ready");
    // WebView2 shows the string as about:blank; the binding keeps the failed address for us.
    auto shown = record.binding->show_substitute_page(html, std::string(address.href()));
    // Tested before the first load is dropped, so if the substitute could not be shown, the
    // original page keeps its turn.
    if (!shown) return shown;
    // It takes the place of the first load; a later webview loads the kept address at once.
    initial_loads_.drop(label);
    record.first_load = FirstLoad::Now;
    return shown;
  });
}

Status Win32WindowShell::stop_loading(std::string_view label) {
  return windows_.with_record(label, [&](WindowRecord& record) -> Status {
    if (!record.binding) return {};  // nothing is loading before the webview exists
    return record.binding->stop();
  });
}

// Ends the renderers of all windows, although one label is given; the label only has to exist.
// Success means that at least one process was ended.
Status Win32WindowShell::end_web_content(std::string_view label) {
  auto record = windows_.find(label);
  if (!record) return std::unexpected(record.error());
  if (!environment_) return fail("the web content has not started yet");
  // Every renderer of the shared environment, as one shared web process ends on Linux: which
  // renderer serves which window is not known here, and every window is reloaded anyway.
  auto renderers = renderer_process_ids(environment_);
  if (!renderers) return std::unexpected(renderers.error());
  if (renderers->empty()) return fail("no WebView2 renderer process is running");
  std::size_t ended = 0;
  std::optional<Error> refused;
  for (DWORD id : *renderers) {
    if (auto done = end_process_(id); done)
      ++ended;
    else if (!refused)
      refused = done.error();
  }
  // The list was not empty, so if nothing was ended then each attempt was refused and the first
  // refusal is there to return. With three processes and one refusal, two are ended, the refusal
  // is logged and the call succeeds.
  if (ended == 0) return std::unexpected(*refused);
  if (refused)
    log_error("failed to end a renderer process", *refused);
  // The runtime tells each webview of its renderer's end later, on this loop.
  std::vector<std::string> ending;
  // Only windows with a webview are listed, since the others have nothing that could report an
  // end.
  for (const auto& window : windows_.all())
    if (window->binding) ending.push_back(window->settings.label);
  content_ends_.application_ending(ending);
  return {};
}

Result<shell::PhysicalPosition> Win32WindowShell::cursor_position() const {
  POINT point{};
  if (!GetCursorPos(&point))
    return win32_failure("cannot read the cursor position", GetLastError());
  return shell::PhysicalPosition{point.x, point.y};
}

Result<std::optional<shell::Monitor>> Win32WindowShell::monitor_at(
    shell::PhysicalPosition point) const {
  // A point outside every monitor gives an empty result, which is not an error;
  // MONITOR_DEFAULTTONULL is what keeps the system from picking the nearest one.
  HMONITOR monitor = MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return std::optional<shell::Monitor>();
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info))
    return win32_failure("cannot read the monitor", GetLastError());
  UINT dpi_x = USER_DEFAULT_SCREEN_DPI, dpi_y = USER_DEFAULT_SCREEN_DPI;
  // A monitor whose DPI cannot be read counts as unscaled, factor 1.0, so the work area is still
  // reported.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)))
    dpi_x = USER_DEFAULT_SCREEN_DPI;
  shell::Monitor result;
  const RECT& work = info.rcWork;
  result.work_area = shell::WorkArea{
      work.left, work.top, static_cast<std::uint32_t>(std::max<LONG>(work.right - work.left, 0)),
      static_cast<std::uint32_t>(std::max<LONG>(work.bottom - work.top, 0))};
  result.scale_factor = static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI;
  return std::optional<shell::Monitor>(result);
}

// Queues a task for the loop; other threads may call it. The task is in the queue before the
// message is posted, so the loop cannot wake up too early and miss it.
Status Win32WindowShell::post(std::function<void()> task) {
  if (!task) return fail("no task");
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Always deferred, also on the loop thread, so a task never runs inside its caller.
  if (!PostMessageW(task_window_.get(), task_message, 0, 0))
    return win32_failure("the event loop does not accept tasks", GetLastError());
  return {};
}

Status Win32WindowShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!task) return fail("no task");
  UINT_PTR id = 0;
  {
    std::lock_guard lock(mutex_);
    // The id ties together the entry in delayed_, the posted message and the timer.
    id = next_timer_++;
    // The due time is fixed here, so the time the message spends in the queue counts towards the
    // delay.
    delayed_.emplace(id, DelayedTask{std::chrono::steady_clock::now() + delay, std::move(task)});
  }
  // SetTimer takes only a window of the calling thread: the loop sets the timer.
  if (!PostMessageW(task_window_.get(), timer_message, id, 0)) {
    // Read before anything else, since later calls could overwrite the thread's last error.
    const DWORD error = GetLastError();
    std::lock_guard lock(mutex_);
    delayed_.erase(id);
    return win32_failure("the event loop does not accept tasks", error);
  }
  return {};
}

// Runs on the loop's thread for timer_message and sets a timer for the time that is left.
void Win32WindowShell::start_timer(UINT_PTR id) {
  std::chrono::milliseconds left{0};
  {
    std::lock_guard lock(mutex_);
    auto it = delayed_.find(id);
    if (it == delayed_.end()) return;
    // Rounded up, so the timer does not fire before the task is due: 2.3 ms left becomes 3.
    left = std::chrono::ceil<std::chrono::milliseconds>(it->second.due -
                                                        std::chrono::steady_clock::now());
  }
  const auto wait = static_cast<UINT>(
      std::clamp<std::int64_t>(left.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (SetTimer(task_window_.get(), id, wait, nullptr) == 0) {
    // Late rather than never.
    log_line("a delayed task runs at once: no timer (error " + std::to_string(GetLastError()) +
             ")");
    run_timer(id);
  }
}

void Win32WindowShell::run_timer(UINT_PTR id) {
  // A system timer repeats until it is killed, while a delayed task runs once. A WM_TIMER already
  // in the queue can still arrive; it finds no entry below and does nothing.
  KillTimer(task_window_.get(), id);
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    auto it = delayed_.find(id);
    if (it == delayed_.end()) return;
    // Taken out of the map and run after the lock is released, so the task may itself call post or
    // post_after.
    task = std::move(it->second.task);
    delayed_.erase(it);
  }
  try {
    task();
  } catch (...) {
    log_line("unexpected failure in a posted task");
  }
}

// Runs all that is queued at this moment. Each post sends its own message, but one call empties
// the queue, so later calls may find nothing to do.
void Win32WindowShell::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Swapping leaves an empty queue and keeps the lock short. Tasks posted by these tasks wait
    // for their own message, so a task that posts itself again does not keep the loop from other
    // messages.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    // Caught for each task separately, so that one failure does not lose the tasks behind it.
    try {
      task();
    } catch (...) {
      log_line("unexpected failure in a posted task");
    }
  }
}

Status Win32WindowShell::exit(int code) {
  // The task window turns this into PostQuitMessage on the loop's thread, and run then returns the
  // code.
  if (!PostMessageW(task_window_.get(), quit_message, static_cast<WPARAM>(code), 0))
    return win32_failure("cannot end the event loop", GetLastError());
  return {};
}

Status Win32WindowShell::request_restart() {
  // Set before the message is posted, because the loop may end on another thread at once; taken
  // back if it will not end after all.
  restart_requested_ = true;
  if (!PostMessageW(task_window_.get(), quit_message, 0, 0)) {
    restart_requested_ = false;
    return win32_failure("cannot end the event loop", GetLastError());
  }
  return {};
}

void Win32WindowShell::set_before_restart(std::function<void()> release) {
  before_restart_ = std::move(release);
}

bool Win32WindowShell::start_replacement() {
  // Emptied as it is taken, so the release runs at most once. If it throws, the restart goes ahead
  // all the same.
  if (auto release = std::exchange(before_restart_, nullptr)) {
    try {
      release();
    } catch (...) {
      log_line("unexpected failure before a restart");
    }
  }
  return start_again();
}

void Win32WindowShell::restart_now() {
  (void)start_replacement();
  // Leaves at once, without destructors or exit handlers, and with code 1 whether or not the new
  // process started.
  std::_Exit(1);
}

// WebView2 runs every renderer in the browser engine's own sandbox; no setting turns it off.
shell::WebSandbox Win32WindowShell::web_sandbox() const { return shell::WebSandbox::On; }

// The message loop; it must run on the thread that created the shell, whose windows get their
// messages there.
int Win32WindowShell::run() {
  MSG message;
  BOOL got;
  // GetMessageW answers 0 for WM_QUIT and -1 for an error, so a plain test for nonzero would loop
  // on errors. After WM_QUIT the result is the code given to exit, after an error it is 1.
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

// Ends another process by its id. Id 0 and the application's own process are refused before
// anything is opened. The ended process gets exit code 1.
Status end_process(DWORD process_id) {
  if (process_id == 0 || process_id == GetCurrentProcessId())
    return fail("not a process to end: " + std::to_string(process_id));
  // Opened for ending it and nothing else.
  UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
  if (!process)
    return win32_failure("cannot open process " + std::to_string(process_id), GetLastError());
  if (!TerminateProcess(process.get(), 1))
    return win32_failure("cannot end process " + std::to_string(process_id), GetLastError());
  return {};
}

// Starts the same executable again with the same command line. It reports whether the new process
// was created and does not end the present one.
bool start_again() {
  std::wstring executable(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size()));
    if (length == 0) return false;
    // A result equal to the buffer size means that the path was cut off. The buffer starts at 260
    // characters and doubles to 520, 1040 and so on, until the path fits with its terminator.
    if (length < executable.size()) {
      executable.resize(length);
      break;
    }
    executable.resize(executable.size() * 2);
  }
  // A copy of its own, because CreateProcessW may write into the command line it is given.
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    log_line("failed to restart: " + system_error_text(GetLastError()));
    return false;
  }
  // Closing the handles does not affect the new process; it only gives up this process's hold on
  // it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace quorvel::win32
