// Hot-key registration, the single instance across two processes (and a restart), the
// external opener and the installer hand-over, under Wine.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, which it builds on
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/win32/error_win32.h"
#include "platform/win32/external_opener_win32.h"
#include "platform/win32/hot_keys_win32.h"
#include "platform/win32/security_win32.h"
#include "platform/win32/single_instance_win32.h"
#include "platform/win32/text_win32.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::run_program;
using testing::test_program_directory;
using testing::wait_until;

constexpr shell::Shortcut add_task{
    .control = true, .shift = true, .key = shell::ShortcutKey::Space};
constexpr shell::Shortcut task_preview{
    .control = true, .shift = true, .key = shell::ShortcutKey::Y};

// Hot keys bind the keys alone; the rest of a description is for desktops that list it.
shell::ShortcutDescription described(const shell::Shortcut& keys) {
  return {"shortcut", keys, "a shortcut", "quorvel-desktop --toggle-capture"};
}

TEST(SystemErrorText, CarriesTheSystemMessageAndTheCode) {
  const std::string denied = system_error_text(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(denied.ends_with(" (error 5)")) << denied;
  EXPECT_GT(denied.size(), std::string(" (error 5)").size() + 3) << denied;
  EXPECT_EQ(denied.find('\n'), std::string::npos);
  EXPECT_EQ(system_error_text(0x2FFFFFFF), "unknown error (error 805306367)");
  EXPECT_EQ(win32_error("cannot open", ERROR_ACCESS_DENIED).message, "cannot open: " + denied);
}

TEST(HotKeys, SecondRegistrationOfTheSameCombinationFailsWithItsText) {
  auto first = HotKeyService::create();
  auto second = HotKeyService::create();
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE((*first)->register_shortcut(described(add_task), nullptr).has_value());
  ASSERT_TRUE((*first)->register_shortcut(described(task_preview), nullptr).has_value());

  const auto taken = (*second)->register_shortcut(described(add_task), nullptr);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "cannot register Ctrl+Shift+Space: " +
                                       system_error_text(ERROR_HOTKEY_ALREADY_REGISTERED));
  const auto taken_y = (*second)->register_shortcut(described(task_preview), nullptr);
  ASSERT_FALSE(taken_y.has_value());
  EXPECT_NE(taken_y.error().message.find("Ctrl+Shift+Y"), std::string::npos);
}

TEST(HotKeys, RegistersExactlyControlShiftAndTheKey) {
  auto service = HotKeyService::create();
  ASSERT_TRUE(service.has_value());
  ASSERT_TRUE((*service)->register_shortcut(described(task_preview), nullptr).has_value());
  // Another program asking for the same combination (repeat flag or not) is refused; the
  // combinations with Alt added, or without Shift, stay free.
  EXPECT_FALSE(RegisterHotKey(nullptr, 101, MOD_CONTROL | MOD_SHIFT, 0x59));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  EXPECT_FALSE(RegisterHotKey(nullptr, 102, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 0x59));
  EXPECT_TRUE(RegisterHotKey(nullptr, 103, MOD_CONTROL | MOD_SHIFT | MOD_ALT, 0x59));
  EXPECT_TRUE(RegisterHotKey(nullptr, 104, MOD_CONTROL, 0x59));
  UnregisterHotKey(nullptr, 103);
  UnregisterHotKey(nullptr, 104);
}

TEST(HotKeys, PressPostedToTheMessageWindowReachesOnlyItsHandler) {
  auto service = HotKeyService::create();
  ASSERT_TRUE(service.has_value());
  std::vector<std::string> events;
  auto record = [&events](const char* name) {
    return [&events, name](const shell::Shortcut&, shell::KeyState state) {
      events.push_back(std::string(name) + (state == shell::KeyState::Pressed ? "+" : "-"));
    };
  };
  ASSERT_TRUE((*service)->register_shortcut(described(add_task), record("space")).has_value());
  ASSERT_TRUE((*service)->register_shortcut(described(task_preview), record("y")).has_value());
  // What the system posts for the second registration: id 2, modifiers and key in lParam.
  PostMessageW((*service)->window(), WM_HOTKEY, 2, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, 0x59));
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_EQ(events, std::vector<std::string>{"y+"});
}

class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    identifier_ = "com.quorvel.desktop.test-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(++counter_);
  }
  void deliver(LaunchMessage message) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(message));
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
  }
  std::wstring pipe_name() {
    return instance_pipe_name(*utf8_to_utf16(identifier_), *current_user_sid());
  }

  std::string identifier_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LaunchMessage> received_;
  static inline int counter_ = 0;
};

TEST_F(SingleInstanceProcesses, SecondLaunchHandsItsArgumentsToTheFirstAndExitsZero) {
  auto first = SingleInstance::acquire(identifier_, LaunchMessage{{"first"}, "C:\\"},
                                       [this](LaunchMessage m) { deliver(std::move(m)); });
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(*first, nullptr);

  const auto helper = test_program_directory() / "win32_test_helper.exe";
  const std::wstring link = L"quorvel://auth-callback?code=x%20y&next=%2Ftasks";
  const auto exit_code = run_program(
      helper, {L"second", *utf8_to_utf16(identifier_), link, L"Tho\u00e1t"}, L"C:\\windows", 30s);
  ASSERT_EQ(exit_code, 0u);
  ASSERT_TRUE(wait_for(1));
  const LaunchMessage& got = received_.front();
  ASSERT_EQ(got.arguments.size(), 5u);
  EXPECT_TRUE(got.arguments[0].ends_with("win32_test_helper.exe")) << got.arguments[0];
  EXPECT_EQ(got.arguments[3], *utf16_to_utf8(link));
  EXPECT_EQ(got.arguments[4], "Tho\xC3\xA1t");
  EXPECT_TRUE(got.working_directory == "C:\\windows" || got.working_directory == "C:\\windows\\")
      << got.working_directory;

  // The listener keeps serving: a third launch arrives as well.
  ASSERT_EQ(run_program(helper, {L"second", *utf8_to_utf16(identifier_)}, L"C:\\", 30s), 0u);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(received_[1].arguments.size(), 3u);
}

TEST_F(SingleInstanceProcesses, MalformedMessageIsDroppedAndTheNextOneArrives) {
  auto first = SingleInstance::acquire(identifier_, LaunchMessage{{"first"}, "C:\\"},
                                       [this](LaunchMessage m) { deliver(std::move(m)); });
  ASSERT_TRUE(first.has_value() && *first != nullptr);

  const auto send_raw = [this](const std::vector<std::uint8_t>& bytes) -> std::optional<int> {
    // The one pipe instance is busy while the listener finishes the previous client.
    UniqueHandle pipe;
    wait_until(
        [&] {
          pipe.reset(CreateFileW(pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
          if (!pipe && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe_name().c_str(), 500);
          return static_cast<bool>(pipe);
        },
        10s);
    if (!pipe) return std::nullopt;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    std::uint8_t answer = 0;
    DWORD read = 0;
    if (!ReadFile(pipe.get(), &answer, 1, &read, nullptr) || read != 1) return -1;
    return answer;
  };
  std::vector<std::uint8_t> malformed = {'Q', 'V', 'L', '1', 9, 0, 0, 0, 1, 0};
  EXPECT_EQ(send_raw(malformed), -1);  // no acceptance: the pipe was just disconnected
  EXPECT_EQ(send_raw({'h', 'e', 'l', 'l', 'o'}), -1);

  auto good = encode_launch_message(LaunchMessage{{"quorvel.exe", "--x"}, "C:\\"});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(send_raw(*good), 1);
  ASSERT_TRUE(wait_for(1));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (LaunchMessage{{"quorvel.exe", "--x"}, "C:\\"}));
}

TEST_F(SingleInstanceProcesses, InstanceEndsAndTheNextOneBecomesFirst) {
  {
    auto first = SingleInstance::acquire(identifier_, LaunchMessage{{"a"}, "C:\\"}, nullptr);
    ASSERT_TRUE(first.has_value() && *first != nullptr);
  }
  auto again = SingleInstance::acquire(identifier_, LaunchMessage{{"b"}, "C:\\"}, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_NE(*again, nullptr);
}

// A restart starts the new process while the old one may still be there: the old one must have
// let go of the instance first, or the new one hands its launch to it and the restart is lost.
TEST_F(SingleInstanceProcesses, RestartLetsGoOfTheInstanceBeforeTheNewProcessStarts) {
  const auto record = std::filesystem::temp_directory_path() / ("quorvel-restart-" + identifier_);
  std::filesystem::remove(record);
  const auto exit_code =
      run_program(test_program_directory() / "win32_test_helper.exe",
                  {L"restart", *utf8_to_utf16(identifier_), record.wstring()}, L"C:\\", 90s);
  const std::string recorded = testing::read_file(record);
  std::filesystem::remove(record);
  EXPECT_EQ(exit_code, 0u) << recorded;
  EXPECT_EQ(recorded, "first is the running instance\nreplacement is the running instance\n");
}

TEST(InstancePipe, AdmitsOnlyTheCurrentUser) {
  // The descriptor the pipe and mutex are created with: the user's SID and nobody else.
  auto security = UserOnlySecurity::create(Inherit::No);
  ASSERT_TRUE(security.has_value());
  auto sid = current_user_sid();
  ASSERT_TRUE(sid.has_value());
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      security->attributes()->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
      &text, nullptr));
  LocalPtr<wchar_t> owner(text);
  EXPECT_EQ(std::wstring(text), L"D:P(A;;GA;;;" + *sid + L")");
}

// Run by CTest with a fake xdg-open (and xdg-email) first on PATH that appends each address
// it gets to QUORVEL_OPEN_LOG.
TEST(ExternalOpenerUnderWine, HandsTheFourSchemesToTheDesktopAndNothingElse) {
  const char* log_path = std::getenv("QUORVEL_OPEN_LOG");
  if (log_path == nullptr) GTEST_SKIP() << "run by CTest with a fake xdg-open";
  const std::filesystem::path log = log_path;
  std::filesystem::remove(log);
  // Wine's desktop bridge tries /usr/bin/open before xdg-email for mail addresses; name the
  // desktop programs it may use so that the fakes on PATH receive everything.
  for (const wchar_t* list : {L"Browsers", L"Mailers"}) {
    const std::wstring program = list[0] == L'B' ? L"xdg-open" : L"xdg-email";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", list, REG_SZ,
                              program.c_str(),
                              static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  ShellExecuteLauncher opener;

  for (const char* refused :
       {"file:///C:/windows/notepad.exe", "C:\\windows\\notepad.exe", "ftp://example.test/",
        "quorvel://auth-callback", "javascript:1", "HTTP://example.test/", ""}) {
    EXPECT_FALSE(opener.launch(refused).has_value()) << refused;
  }
  const std::vector<std::string> addresses = {
      "https://example.test/a?b=c%20d#e", "http://example.test/", "mailto:someone@example.test"};
  for (const std::string& address : addresses) {
    const auto status = opener.launch(address);
    EXPECT_TRUE(status.has_value()) << address << ": " << status.error().message;
  }
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string text = testing::read_file(log);
        return std::count(text.begin(), text.end(), '\n') >= 3;
      },
      30s))
      << testing::read_file(log);
  std::this_thread::sleep_for(1s);  // anything refused would have arrived by now as well
  const std::string opened = testing::read_file(log);
  for (const std::string& address : addresses) {
    EXPECT_NE(opened.find(address + "\n"), std::string::npos) << opened;
  }
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 3) << opened;

  // A fresh Wine prefix has no handler for "tel": the shell's failure comes back as the error
  // text with its code, and nothing is opened.
  const auto tel = opener.launch("tel:+15550100");
  ASSERT_FALSE(tel.has_value());
  EXPECT_NE(tel.error().message.find(" (error "), std::string::npos) << tel.error().message;
  EXPECT_EQ(tel.error().message.find("unknown error"), std::string::npos) << tel.error().message;
  std::cout << "tel: " << tel.error().message << "\n";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(testing::read_file(log), opened);
}

TEST(InstallerHandOver, QuietInstallerRunsAndItsFilesAppear) {
  const auto directory = test_program_directory();
  wchar_t local[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
  ASSERT_GT(length, 0u);
  const auto installed =
      std::filesystem::path(std::wstring(local, length)) / L"quorvel-installer-test";
  std::filesystem::remove_all(installed);

  const auto exit_code = run_program(
      directory / "win32_test_helper.exe",
      {L"hand-over", (directory / "quorvel-test-installer.exe").wstring()}, directory, 60s);
  ASSERT_EQ(exit_code, 0u);  // the application ends with 0 once the installer runs
  ASSERT_TRUE(
      wait_until([&] { return std::filesystem::exists(installed / "installed.txt"); }, 60s));
  EXPECT_EQ(testing::read_file(installed / "payload.txt"), "quorvel installer test payload\n");
  std::filesystem::remove_all(installed);
}

}  // namespace
}  // namespace quorvel::win32
