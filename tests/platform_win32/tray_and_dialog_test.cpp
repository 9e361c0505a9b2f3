// The tray (Shell_NotifyIconW with a real window under Wine), its balloons and the task dialogs.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <future>
#include <thread>

#include "core/assets.h"
#include "platform/win32/dialog_win32.h"
#include "platform/win32/tray_win32.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Handles what is queued and returns without blocking, because PeekMessageW gives FALSE on an
// empty queue. Windows hands a window's posted messages to the thread that created it, so they
// wait until that thread pumps.
void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Pumps this thread's messages until the condition holds.
bool pump_until(const std::function<bool()>& condition) {
  // The queue is emptied before each look at the condition, so a change that arrives as a message
  // is applied before it is tested. After 10 s without success the result is false.
  return wait_until(
      [&] {
        pump_messages();
        return condition();
      },
      10s);
}

// The buffer starts zeroed, so a command the menu lacks gives an empty string. Text beyond 127
// characters is cut.
std::wstring menu_text(HMENU menu, UINT command) {
  wchar_t buffer[128] = {};
  GetMenuStringW(menu, command, buffer, 128, MF_BYCOMMAND);
  return buffer;
}

// For a command the menu does not hold, GetMenuState returns -1, which has every flag set, so test
// flags only for commands that are in the menu.
UINT menu_state(HMENU menu, UINT command) { return GetMenuState(menu, command, MF_BYCOMMAND); }

// Gives each test a fresh tray with five menu entries and one icon, and records what its handlers
// receive. A failed assertion in SetUp keeps the test body from running.
struct TrayFixture : ::testing::Test {
  void SetUp() override {
    auto created = Win32Tray::create();
    ASSERT_TRUE(created.has_value()) << created.error().message;
    tray = std::move(*created);
    // The order is relied on: tests use positions 0, 1 and 4 of the menu and entries 2, 3 and 4 of
    // items. The two flags are enabled and checked, so the update entry starts greyed and the
    // login entry starts ticked.
    const shell::MenuItemSpec specs[] = {
        {shell::MenuItemKind::Item, "tray-open", "Open quorvel", true, false},
        {shell::MenuItemKind::Separator, "", "", true, false},
        {shell::MenuItemKind::Check, "tray-launch-at-login", "Open at login", true, true},
        {shell::MenuItemKind::Item, "tray-check-update", "Check for updates", false, false},
        {shell::MenuItemKind::Item, "tray-quit", "Quit", true, false},
    };
    for (const auto& spec : specs) {
      auto item = tray->create_menu_item(spec);
      ASSERT_TRUE(item.has_value());
      items.push_back(*item);
    }
    shell::TrayIconSpec definition;
    definition.icon_png = assets::find("/icons/32x32.png").value();
    definition.tooltip = "quorvel";
    // The id arrives as a view, so it is copied into a string that can be read after the handler
    // returns.
    definition.on_menu_item = [this](std::string_view id) { chosen.emplace_back(id); };
    definition.on_click = [this](const shell::TrayClick& click) { clicks.push_back(click); };
    auto made = tray->create_tray_icon(std::move(definition), items);
    ASSERT_TRUE(made.has_value()) << made.error().message;
  }

  std::unique_ptr<Win32Tray> tray;
  // Holds one entry per spec, the separator included, so an index here equals the position in the
  // menu.
  std::vector<std::shared_ptr<shell::MenuItem>> items;
  std::vector<std::string> chosen;
  std::vector<shell::TrayClick> clicks;
};

TEST_F(TrayFixture, MenuIsBuiltWithItsItemsInOrder) {
  HMENU menu = tray->menu();
  ASSERT_NE(menu, nullptr);
  // The separator counts as an item, which puts "tray-quit" at position 4.
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(GetMenuItemID(menu, 0), tray->command_of("tray-open"));
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(menu, 4), tray->command_of("tray-quit"));
  EXPECT_EQ(menu_text(menu, tray->command_of("tray-open")), L"Open quorvel");
  EXPECT_TRUE(menu_state(menu, tray->command_of("tray-launch-at-login")) & MF_CHECKED);
  EXPECT_TRUE(menu_state(menu, tray->command_of("tray-check-update")) & MF_GRAYED);
  EXPECT_FALSE(menu_state(menu, tray->command_of("tray-quit")) & (MF_GRAYED | MF_CHECKED));
  // The starting count for the taskbar restart test, which expects it to rise to 2.
  EXPECT_EQ(tray->icon_additions(), 1);
}

TEST_F(TrayFixture, MenuCommandReachesTheHandlerWithTheItemId) {
  for (const char* id : {"tray-quit", "tray-open", "tray-launch-at-login"}) {
    // A high word of 0 in the parameter marks a menu as the source. SendMessageW returns only
    // after the window has handled the message, so the order in chosen is the order of sending.
    SendMessageW(tray->window(), WM_COMMAND, tray->command_of(id), 0);
  }
  SendMessageW(tray->window(), WM_COMMAND, 9999, 0);  // no such item: nothing
  EXPECT_EQ(chosen, (std::vector<std::string>{"tray-quit", "tray-open", "tray-launch-at-login"}));
}

TEST_F(TrayFixture, LeftClickReleasedIsTheClickAndRightClickIsTheMenu) {
  const auto send = [&](UINT event) {
    // The layout of notification icon version 4: the screen position is in wParam, the event in
    // the low word of lParam and the icon's id in its high word.
    SendMessageW(tray->window(), tray_callback_message, MAKEWPARAM(100, 100),
                 MAKELPARAM(event, tray_icon_id));
  };
  send(WM_LBUTTONDOWN);
  send(WM_LBUTTONUP);
  // Both halves of the click are reported, so a handler must look at the state to act once per
  // click.
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].state, shell::ButtonState::Pressed);
  EXPECT_EQ(clicks[1].button, shell::MouseButton::Left);
  EXPECT_EQ(clicks[1].state, shell::ButtonState::Released);
  // The menu is modal while it is open: close it from a timer once it is up.
  SetTimer(tray->window(), 1, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    EndMenu();
  });
  send(WM_CONTEXTMENU);
  EXPECT_EQ(clicks.size(), 2u);  // no click for the menu
  // A timer is identified by its window and id together and repeats until it is killed.
  KillTimer(tray->window(), 1);
}

TEST_F(TrayFixture, ChangesFromAnotherThreadAreApplied) {
  const UINT launch = tray->command_of("tray-launch-at-login");
  const UINT check = tray->command_of("tray-check-update");
  std::thread other([&] {
    EXPECT_TRUE(items[2]->set_checked(false).has_value());
    EXPECT_TRUE(items[3]->set_enabled(true).has_value());
    EXPECT_TRUE(items[3]->set_text("Restart to update").has_value());
    EXPECT_FALSE(items[4]->set_checked(true).has_value());  // not a check item
  });
  // This thread pumps nothing while it joins, so the calls above have to return without waiting
  // for it. A change that waited for this thread to handle a message would deadlock here.
  other.join();
  // The three changes may land in different rounds of pumping, so they are tested together until
  // all of them hold.
  EXPECT_TRUE(pump_until([&] {
    return !(menu_state(tray->menu(), launch) & MF_CHECKED) &&
           !(menu_state(tray->menu(), check) & MF_GRAYED) &&
           menu_text(tray->menu(), check) == L"Restart to update";
  }));
  // Ticks the entry again after the first round cleared it, so both directions are covered.
  std::thread again([&] { EXPECT_TRUE(items[2]->set_checked(true).has_value()); });
  again.join();
  EXPECT_TRUE(pump_until([&] { return (menu_state(tray->menu(), launch) & MF_CHECKED) != 0; }));
}

TEST_F(TrayFixture, IconIsAddedAgainWhenTheTaskbarRestarts) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray->window();
  data.uID = tray_icon_id;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"quorvel");
  // NIM_MODIFY succeeds only for an icon that exists, which makes it a probe: it must work here,
  // fail after the delete, and work again at the end.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  // What a restarted taskbar has: no icon of ours.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  // Registering the same string gives the same message number throughout the session, so this is
  // the message the taskbar broadcasts when it starts.
  SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // One addition from SetUp and one for the restart.
  EXPECT_EQ(tray->icon_additions(), 2);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST_F(TrayFixture, TooltipChangesFromAnyThreadAndRefusesBrokenText) {
  Status changed;
  // The join comes before the result is read, and this thread handles no messages meanwhile, so
  // the call must finish without its help.
  std::thread([&] { changed = tray->set_tray_tooltip("quorvel\nUpdate ready (2.4.0)"); }).join();
  ASSERT_TRUE(changed.has_value()) << changed.error().message;
  EXPECT_EQ(tray->tooltip(), "quorvel\nUpdate ready (2.4.0)");
  // The byte 0xFF cannot occur in UTF-8, so the text cannot be converted and the call must fail
  // before it changes anything.
  EXPECT_FALSE(tray->set_tray_tooltip("quorvel \xff").has_value());
  EXPECT_EQ(tray->tooltip(), "quorvel\nUpdate ready (2.4.0)") << "the text before stays";
}

TEST_F(TrayFixture, NotificationsAreBalloonsOfTheIcon) {
  Win32Tray* pointer = nullptr;
  // The notifier has to look at the pointer itself on each call, not at its value now: it is null
  // for the first notification, which is an error, and set for the second.
  TrayNotifier notifier(pointer);
  EXPECT_FALSE(notifier.show_notification("quorvel", "still running").has_value());
  pointer = tray.get();
  EXPECT_TRUE(notifier.show_notification("quorvel", "still running in the tray").has_value());
}

// ---- dialogs --------------------------------------------------------------------------

struct FoundButton {
  std::wstring label;
  HWND button = nullptr;
};

// Called for each child window until it returns FALSE, which ends the search at the first exact
// match. Without a match the button stays null, and the caller can try again.
BOOL CALLBACK find_button(HWND child, LPARAM parameter) {
  auto* wanted = reinterpret_cast<FoundButton*>(parameter);
  wchar_t text[128] = {};
  GetWindowTextW(child, text, 128);
  if (wanted->label == text) {
    wanted->button = child;
    return FALSE;
  }
  return TRUE;
}

TEST(TaskDialogs, ChosenButtonIsAnsweredByItsLabel) {
  struct Case {
    std::vector<std::string> buttons;
    const wchar_t* press;  // a button label, or null to close the dialog without one
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {{"Later", "Restart now"}, L"Later", "Later"},
      {{"Later", "Restart now"}, L"Restart now", "Restart now"},
      {{"Later", "Restart now"}, nullptr, std::nullopt},
  };
  int round = 0;
  for (const auto& c : cases) {
    // A title of its own for each round keeps FindWindowW from picking up a dialog of the round
    // before.
    const std::string title = "quorvel dialog test " + std::to_string(++round);
    // Widens character by character, which is correct only because the titles are plain ASCII.
    const std::wstring wide_title(title.begin(), title.end());
    TaskDialogService dialogs;
    // The call blocks until the dialog is answered, so it runs on another thread while this one
    // plays the user. The service is declared first so that it outlives the future, whose
    // destructor waits for the call.
    auto answer = std::async(std::launch::async, [&] {
      return dialogs.show_message_dialog(
          {title, "A new version is ready.", shell::DialogIcon::Information, c.buttons, {}});
    });
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until(
        [&] { return (dialog = FindWindowW(nullptr, wide_title.c_str())) != nullptr; }, 20s));
    // No owner window.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    if (c.press != nullptr) {
      FoundButton found{c.press, nullptr};
      ASSERT_TRUE(wait_until(
          [&] {
            // The dialog's window can be found before its buttons exist, so the children are
            // listed anew on each try.
            EnumChildWindows(dialog, find_button, reinterpret_cast<LPARAM>(&found));
            return found.button != nullptr;
          },
          10s));
      // What the button tells its dialog when it is clicked (BM_CLICK needs an active dialog,
      // which a desktop without a window manager does not give).
      // A dialog still setting itself up may miss it: it is told again until it answers.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      do {
        // A button's click reaches its parent as WM_COMMAND, with the control id in the low word,
        // BN_CLICKED in the high word and the button's handle in lParam.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(found.button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(found.button));
      } while (answer.wait_for(500ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      do {
        PostMessageW(dialog, WM_CLOSE, 0, 0);  // the close box, Alt+F4
      } while (answer.wait_for(500ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline);
    }
    // A wait of zero only asks whether the answer is there. Calling get() without it would block
    // for good if the dialog never closed.
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << title;
    auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Closing without a choice is a success that holds no label, not an error.
    EXPECT_EQ(*result, c.answer);
  }
}

// The message box that stands in for a task dialog: only OK chooses (the first label);
// Cancel, Esc and the close box (all IDCANCEL) choose nothing, so closing opens nothing.
TEST(TaskDialogs, MessageBoxFallbackChoosesOnlyTheFirstButton) {
  const shell::DialogSpec two{
      "t", "m", shell::DialogIcon::Warning, {"Close", "Open Download Page"}, {}};
  // With no labels there is nothing to choose, so even OK must give an empty answer.
  const shell::DialogSpec none{"t", "m", shell::DialogIcon::Information, {}, {}};
  struct Case {
    const shell::DialogSpec* dialog;
    int answer;
    std::optional<std::string> chosen;
  };
  for (const Case& c : {
           Case{&two, IDOK, "Close"},
           Case{&two, IDCANCEL, std::nullopt},
           Case{&two, IDABORT, std::nullopt},
           Case{&none, IDOK, std::nullopt},
           Case{&none, IDCANCEL, std::nullopt},
       }) {
    EXPECT_EQ(message_box_answer(c.answer, *c.dialog), c.chosen)
        << c.dialog->buttons.size() << " buttons, answer " << c.answer;
  }
}

// At quit an open dialog is closed with nothing chosen, and a later one is not shown.
// A window of its own thread, pumping its messages, as the event loop's windows are.
class OwnerWindow {
 public:
  // Returns only once the window exists or its creation has failed, in which case handle() is
  // null. That wait also keeps the local promise alive while the thread uses it by reference.
  explicit OwnerWindow(bool visible) {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([this, visible, &made] {
      HWND w = CreateWindowExW(0, L"STATIC", L"quorvel owner",
                               WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 100, 100, 400, 300,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      // Stored before the promise is fulfilled, so the destructor is sure to see it. Creating the
      // window has by then given the thread the message queue that a posted WM_QUIT needs.
      thread_id_ = GetCurrentThreadId();
      made.set_value(w);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      // Only the thread that created a window can destroy it, so this happens here and not in the
      // destructor.
      DestroyWindow(w);
    });
    handle_ = window.get();
  }
  ~OwnerWindow() {
    // GetMessageW returns 0 for WM_QUIT, which ends the loop. The join must follow, since
    // destroying a thread object that is still joinable ends the program.
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND handle() const { return handle_; }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND handle_ = nullptr;
};

// A dialog belongs to the window it names while that window is shown: owned by it and modal
// to it (the owner takes no input until the dialog closes); otherwise it stands alone.
TEST(TaskDialogs, OwnedByTheShownWindowItNamesAndModalToIt) {
  struct Case {
    std::string owner;  // the dialog's owner label
    bool visible;       // whether the window "main" is shown
    bool owned;
  };
  int round = 0;
  // Only the first case is owned. In the others the named window is hidden, the label is unknown
  // to the lookup, or no owner is named.
  for (const Case& c : {Case{"main", true, true}, Case{"main", false, false},
                        Case{"capture", true, false}, Case{"", true, false}}) {
    // Declared before the service and the future, so the window outlives the dialog that may
    // belong to it.
    OwnerWindow main(c.visible);
    ASSERT_NE(main.handle(), nullptr);
    TaskDialogService dialogs;
    dialogs.set_owner_lookup(
        [&](std::string_view label) { return label == "main" ? main.handle() : nullptr; });
    const std::string title = "quorvel owned dialog " + std::to_string(++round);
    const std::wstring wide_title(title.begin(), title.end());
    const shell::DialogSpec spec{title, "m", shell::DialogIcon::Information, {}, c.owner};
    auto answer = std::async(std::launch::async, [&] { return dialogs.show_message_dialog(spec); });
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until(
        [&] { return (dialog = FindWindowW(nullptr, wide_title.c_str())) != nullptr; }, 20s));
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), c.owned ? main.handle() : nullptr) << title;
    // A modal dialog disables its owner, so the window must be disabled exactly in the owned case
    // and stay enabled in the others.
    EXPECT_EQ(IsWindowEnabled(main.handle()) == FALSE, c.owned) << title;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    } while (answer.wait_for(500ms) != std::future_status::ready &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << title;
    EXPECT_TRUE(answer.get().has_value());
    EXPECT_TRUE(IsWindowEnabled(main.handle())) << "the owner takes input again: " << title;
  }
}

TEST(TaskDialogs, EndClosesOpenDialogsAndAnswersLaterOnes) {
  TaskDialogService dialogs;
  const std::string title = "quorvel dialog end test";
  const std::wstring wide_title(title.begin(), title.end());
  auto answer = std::async(std::launch::async, [&] {
    return dialogs.show_message_dialog(
        {title, "Check your connection.", shell::DialogIcon::Warning, {"Close", "Open"}, {}});
  });
  ASSERT_TRUE(wait_until([&] { return FindWindowW(nullptr, wide_title.c_str()) != nullptr; }, 20s));
  // Called from this thread while the other is blocked inside the dialog, so it has to close a
  // window that another thread is running.
  dialogs.end();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, std::nullopt);
  // Called directly, not through async: it has to return by itself, because nobody is there to
  // close a dialog if one were shown.
  auto later = dialogs.show_message_dialog({"later", "m", shell::DialogIcon::Information, {}, {}});
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(*later, std::nullopt);
  EXPECT_EQ(FindWindowW(nullptr, L"later"), nullptr);
}

}  // namespace
}  // namespace quorvel::win32
