#include "platform/win32/tray_win32.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "core/log.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {

// A menu item: its state is kept here under a lock, so that the setters work from any thread;
// the tray window applies it to the native menu on its own thread.
class Win32MenuItem final : public shell::MenuItem {
 public:
  // `command` is the number the native menu sends back in WM_COMMAND; `handle` uses it to find the
  // item again.
  Win32MenuItem(const shell::MenuItemSpec& definition, UINT command)
      : id_(definition.id), kind_(definition.kind), command_(command) {
    state_.text = definition.text;
    state_.enabled = definition.enabled;
    state_.checked = definition.checked;
  }
  const std::string& id() const override { return id_; }
  Status set_text(std::string_view text) override {
    // Checked before storing, because `wide` would later turn invalid text into an empty label
    // without any error.
    if (!utf8_to_utf16(text)) return fail("the menu text is not valid UTF-8");
    return change([&](State& state) { state.text = std::string(text); });
  }
  Status set_enabled(bool enabled) override {
    return change([&](State& state) { state.enabled = enabled; });
  }
  Status set_checked(bool checked) override {
    if (kind_ != shell::MenuItemKind::Check)
      return fail("menu item \"" + id_ + "\" is not a check item");
    return change([&](State& state) { state.checked = checked; });
  }

  struct State {
    std::string text;
    bool enabled = true;
    bool checked = false;
  };
  // Returns a copy, so the lock is not held while the native menu is changed.
  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  shell::MenuItemKind kind() const { return kind_; }
  UINT command() const { return command_; }
  // With null the item is detached, and its setters go back to storing the state only.
  void attach(HWND tray_window) {
    std::lock_guard lock(mutex_);
    tray_window_ = tray_window;
  }

 private:
  // Posting does not wait for the tray's thread and happens after the lock is released, so a
  // setter cannot block on a menu update that is reading the same item. A failed post is reported,
  // but the new state remains stored.
  template <class F>
  Status change(F&& apply) {
    HWND target;
    {
      std::lock_guard lock(mutex_);
      apply(state_);
      target = tray_window_;
    }
    // Not in a menu yet: the state is used when the menu is built.
    if (target != nullptr && !PostMessageW(target, tray_apply_message, 0, 0))
      return win32_failure("cannot update the tray menu", GetLastError());
    return {};
  }

  const std::string id_;
  const shell::MenuItemKind kind_;
  const UINT command_;
  mutable std::mutex mutex_;
  State state_;
  HWND tray_window_ = nullptr;
};

namespace {

constexpr wchar_t tray_window_class[] = L"quorvel.tray";

std::wstring wide(std::string_view text) { return utf8_to_utf16(text).value_or(std::wstring()); }

// Cuts the text to the fixed array, at most N - 1 units. `wcsncpy` writes no terminator when the
// source fills the space, hence the explicit one: a tooltip of 200 units keeps its first 127 in
// the 128 units of `szTip`.
template <std::size_t N>
void copy_text(wchar_t (&target)[N], std::string_view text) {
  const std::wstring converted = wide(text);
  wcsncpy(target, converted.c_str(), N - 1);
  target[N - 1] = L'\0';
}

}  // namespace

Result<std::unique_ptr<Win32Tray>> Win32Tray::create() {
  // A window class can be registered only once per process, so the result is kept in a static and
  // shared by later calls.
  static const ATOM registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = tray_window_class;
    return RegisterClassExW(&window_class);
  }();
  if (registered == 0)
    return win32_failure("cannot register the tray window class", GetLastError());
  std::unique_ptr<Win32Tray> tray(new Win32Tray());
  // "TaskbarCreated" is broadcast to top-level windows: a hidden top-level window, not a
  // message-only one, hears that the taskbar was restarted.
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // The tray pointer travels as the creation parameter and is stored by `window_procedure` at
  // WM_NCCREATE. Messages already reach `handle` during this call, so the fields it reads must be
  // set before.
  tray->window_.reset(CreateWindowExW(0, tray_window_class, L"quorvel tray", WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), tray.get()));
  if (!tray->window_) return win32_failure("cannot create the tray window", GetLastError());
  // The taskbar runs at medium integrity like us; allow its broadcast through UIPI anyway.
  ChangeWindowMessageFilterEx(tray->window_.get(), tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  return tray;
}

Win32Tray::~Win32Tray() {
  // The shell knows the icon by window and number, so it is removed while the window still exists.
  if (icon_added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_.get();
    data.uID = tray_icon_id;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  // Destroying the window sends further messages. With the pointer cleared they go to the default
  // procedure instead of an object being torn down.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  window_.reset();
  if (menu_ != nullptr) DestroyMenu(menu_);
  // Only an icon created from the PNG is ours to destroy; those from `LoadIconW` are shared.
  if (icon_owned_ && icon_ != nullptr) DestroyIcon(icon_);
  // Callers share the items and may keep them longer than the tray.
  for (auto& item : items_) item->attach(nullptr);
}

Result<std::shared_ptr<shell::MenuItem>> Win32Tray::create_menu_item(
    const shell::MenuItemSpec& definition) {
  if (!utf8_to_utf16(definition.text)) return fail("the menu text is not valid UTF-8");
  // Every item takes a fresh command number, separators included, so a number identifies one item
  // of this tray.
  auto item = std::make_shared<Win32MenuItem>(definition, next_command_++);
  return std::shared_ptr<shell::MenuItem>(item);
}

Status Win32Tray::create_tray_icon(shell::TrayIconSpec definition,
                                   std::vector<std::shared_ptr<shell::MenuItem>> menu) {
  // A set `menu_` marks the icon as created; a second call would lose the first menu.
  if (menu_ != nullptr) return fail("the tray icon exists already");
  std::vector<std::shared_ptr<Win32MenuItem>> items;
  for (auto& item : menu) {
    // Items made by another implementation have no command number or state to read here. The whole
    // list is checked before anything is created.
    auto native = std::dynamic_pointer_cast<Win32MenuItem>(item);
    if (!native) return fail("a menu item of another tray service");
    items.push_back(std::move(native));
  }
  // Built in a local handle, so a failure while appending leaves the tray without a menu and the
  // call can be repeated.
  HMENU popup = CreatePopupMenu();
  if (popup == nullptr) return win32_failure("cannot create the tray menu", GetLastError());
  for (const auto& item : items) {
    const auto state = item->state();
    BOOL appended;
    if (item->kind() == shell::MenuItemKind::Separator) {
      appended = AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    } else {
      appended = AppendMenuW(popup, MF_STRING, item->command(), wide(state.text).c_str());
    }
    if (!appended) {
      const DWORD error = GetLastError();
      DestroyMenu(popup);
      return win32_failure("cannot build the tray menu", error);
    }
  }
  menu_ = popup;
  items_ = std::move(items);
  definition_ = std::move(definition);
  // Attaching comes before applying. A setter that ran after the item was appended but before this
  // line only stored its state, and the next call picks that up; a setter that runs later posts a
  // message.
  for (auto& item : items_) item->attach(window_.get());
  apply_item_states();

  // The icon from the embedded PNG (icons with PNG data load as they are); the executable's
  // own icon when that fails.
  if (!definition_.icon_png.empty()) {
    icon_ = CreateIconFromResourceEx(const_cast<PBYTE>(definition_.icon_png.data()),
                                     static_cast<DWORD>(definition_.icon_png.size()), TRUE,
                                     0x00030000, 0, 0, LR_DEFAULTCOLOR);
    icon_owned_ = icon_ != nullptr;
  }
  // Tried in order until one loads: the PNG, the executable's icon, the system's standard
  // application icon.
  if (icon_ == nullptr) icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (icon_ == nullptr) icon_ = LoadIconW(nullptr, IDI_APPLICATION);
  return add_icon();
}

Status Win32Tray::add_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = tray_icon_id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = tray_callback_message;
  data.hIcon = icon_;
  copy_text(data.szTip, tooltip());
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail("the notification area refused the icon");
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  icon_added_ = true;
  ++additions_;
  return {};
}

std::string Win32Tray::tooltip() const {
  std::lock_guard lock(tooltip_mutex_);
  return definition_.tooltip;
}

Status Win32Tray::set_tray_tooltip(std::string_view tooltip) {
  if (!utf8_to_utf16(tooltip)) return fail("the tooltip is not valid UTF-8");
  {
    std::lock_guard lock(tooltip_mutex_);
    definition_.tooltip = std::string(tooltip);
  }
  if (!icon_added_) return {};  // added later with this text
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = tray_icon_id;
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  copy_text(data.szTip, tooltip);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data))
    return fail("the notification area refused the tooltip");
  return {};
}

// Zero stands for an unknown id or a separator, which cannot be chosen.
UINT Win32Tray::command_of(std::string_view item_id) const {
  for (const auto& item : items_)
    if (item->id() == item_id && item->kind() != shell::MenuItemKind::Separator)
      return item->command();
  return 0;
}

// Copies the state of every item, whichever one changed, so several queued requests give the same
// result as one. It also sets the enabled and checked marks, which appending left at their
// defaults. Separators are skipped because they were added without their command number.
void Win32Tray::apply_item_states() {
  if (menu_ == nullptr) return;
  for (const auto& item : items_) {
    if (item->kind() == shell::MenuItemKind::Separator) continue;
    const auto state = item->state();
    // A named copy, as the structure below needs a writable pointer that stays valid during the
    // call.
    std::wstring text = wide(state.text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE;
    info.dwTypeData = text.data();
    info.fState =
        (state.enabled ? MFS_ENABLED : MFS_DISABLED) |
        (item->kind() == shell::MenuItemKind::Check && state.checked ? MFS_CHECKED : MFS_UNCHECKED);
    SetMenuItemInfoW(menu_, item->command(), FALSE, &info);
  }
}

// `anchor` is in screen coordinates, and the menu opens upwards from it.
void Win32Tray::show_menu(POINT anchor) {
  if (menu_ == nullptr) return;
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_.get());
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // Returns only when the menu has closed. The choice is not in the result but reaches the window
  // as WM_COMMAND.
  TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, anchor.x, anchor.y,
                   window_.get(), nullptr);
  // An empty message after tracking makes the window's thread switch tasks, without which the next
  // menu could vanish as soon as it opens.
  PostMessageW(window_.get(), WM_NULL, 0, 0);
}

LRESULT CALLBACK Win32Tray::window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray != nullptr) {
    try {
      return tray->handle(window, message, wparam, lparam);
    } catch (...) {
      log_line("unexpected failure in the tray");
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Tray::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer restarted: the notification area forgot every icon.
    if (icon_added_ || icon_ != nullptr) {
      icon_added_ = false;
      if (auto added = add_icon(); !added)
        log_error("failed to add the tray icon again", added.error());
    }
    return 0;
  }
  switch (message) {
    case tray_callback_message: {
      // Version 4: the event in the low word of lparam, the anchor point in wparam.
      const UINT event = LOWORD(lparam);
      const POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
      switch (event) {
        case WM_LBUTTONDOWN:
          if (definition_.on_click)
            definition_.on_click({shell::MouseButton::Left, shell::ButtonState::Pressed});
          break;
        case WM_LBUTTONUP:
          if (definition_.menu_on_left_click) {
            show_menu(anchor);
          } else if (definition_.on_click) {
            definition_.on_click({shell::MouseButton::Left, shell::ButtonState::Released});
          }
          break;
        case NIN_KEYSELECT:
          if (definition_.on_click)
            definition_.on_click({shell::MouseButton::Left, shell::ButtonState::Released});
          break;
        case WM_CONTEXTMENU:
          show_menu(anchor);
          break;
        default:
          break;
      }
      return 0;
    }
    case tray_apply_message:
      apply_item_states();
      return 0;
    case WM_COMMAND: {
      const UINT command = LOWORD(wparam);
      for (const auto& item : items_) {
        if (item->command() == command && item->kind() != shell::MenuItemKind::Separator) {
          if (definition_.on_menu_item) definition_.on_menu_item(item->id());
          break;
        }
      }
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// A balloon hangs on the existing icon, so it is a change to that icon and needs one that was
// added. Longer texts are cut by `copy_text`, to 63 units for the title and 255 for the body.
Status Win32Tray::show_balloon(std::string_view title, std::string_view body) {
  if (!icon_added_) return fail("the tray icon is not there");
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = tray_icon_id;
  data.uFlags = NIF_INFO;
  copy_text(data.szInfoTitle, title);
  copy_text(data.szInfo, body);
  data.dwInfoFlags = NIIF_INFO;
  if (!Shell_NotifyIconW(NIM_MODIFY, &data))
    return fail("the notification area refused the balloon");
  return {};
}

// Without a tray this fails with the same error as a tray whose icon was not added, so callers
// handle one case.
Status TrayNotifier::show_notification(std::string_view title, std::string_view body) {
  if (tray_ == nullptr) return fail("the tray icon is not there");
  return tray_->show_balloon(title, body);
}

}  // namespace quorvel::win32
