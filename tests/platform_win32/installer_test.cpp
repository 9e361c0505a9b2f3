// The NSIS installer of the program under Wine: quiet install, the link scheme through the
// shell with the hand-over to a running instance, and the uninstaller.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/installer_win32.h"
#include "platform/win32/launch_at_login_win32.h"
#include "shell/system.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::test_program_directory;
using testing::wait_until;

constexpr wchar_t runtime_client_key[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t classes_key[] = L"Software\\Classes\\quorvel";
constexpr wchar_t uninstall_key[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\quorvel-desktop";

std::filesystem::path installer() {
  return (test_program_directory() / QUORVEL_INSTALLER_FROM_TESTS).lexically_normal();
}

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  CoTaskMemPtr<wchar_t> owned(raw);
  return raw != nullptr ? std::filesystem::path(raw) : std::filesystem::path();
}

std::filesystem::path install_directory() {
  return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"quorvel-desktop";
}

std::optional<std::wstring> read_string(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

bool key_exists(const wchar_t* key) {
  UniqueKey opened;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.receive()) == ERROR_SUCCESS;
}

// Starts a program with its arguments as they are (NSIS does not read a quoted "/S"), without
// waiting for it; an empty handle when it could not start.
UniqueHandle start_program(const std::filesystem::path& program, const std::wstring& arguments,
                           const std::filesystem::path& directory) {
  std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &process))
    return UniqueHandle();
  CloseHandle(process.hThread);
  return UniqueHandle(process.hProcess);
}

// Runs an NSIS program with its switches and waits for its exit code.
std::optional<DWORD> run_nsis(const std::filesystem::path& program, const wchar_t* switches) {
  UniqueHandle owned = start_program(program, switches, test_program_directory());
  if (!owned) return std::nullopt;
  if (WaitForSingleObject(owned.get(), 120000) != WAIT_OBJECT_0) {
    TerminateProcess(owned.get(), 99);
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(owned.get(), &code);
  return code;
}

void set_runtime_registered(bool registered) {
  if (registered) {
    const std::wstring version = L"131.0.2903.40";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, runtime_client_key, L"pv", REG_SZ, version.c_str(),
                              static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  } else {
    RegDeleteTreeW(HKEY_CURRENT_USER, runtime_client_key);
  }
}

TEST(Installer, RefusesWithoutTheRuntimeAndInstallsNothing) {
  set_runtime_registered(false);
  EXPECT_EQ(run_nsis(installer(), L"/S"), std::optional<DWORD>(2));
  EXPECT_FALSE(std::filesystem::exists(install_directory()));
  EXPECT_FALSE(key_exists(classes_key));
}

TEST(Installer, QuietInstallLinkHandOverAndUninstall) {
  // The installer's check reads the runtime's registration, which a real runtime writes.
  set_runtime_registered(true);
  ASSERT_EQ(run_nsis(installer(), L"/S"), std::optional<DWORD>(0));

  const auto directory = install_directory();
  const auto program = directory / L"quorvel-desktop.exe";
  for (const wchar_t* file : {L"quorvel-desktop.exe", L"WebView2Loader.dll", L"uninstall.exe"})
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / file)) << directory / file;
  const auto shortcut = known_folder(FOLDERID_Programs) / L"quorvel desktop.lnk";
  EXPECT_TRUE(std::filesystem::is_regular_file(shortcut)) << shortcut;
  EXPECT_EQ(read_string(classes_key, L"URL Protocol"), std::optional<std::wstring>(L""));
  EXPECT_EQ(read_string(L"Software\\Classes\\quorvel\\shell\\open\\command", nullptr),
            std::optional<std::wstring>(L"\"" + program.wstring() + L"\" \"%1\""));
  EXPECT_EQ(read_string(L"Software\\Classes\\quorvel\\DefaultIcon", nullptr),
            std::optional<std::wstring>(L"\"" + program.wstring() + L"\",0"));

  // A running instance (the helper under the application's identifier) receives the link that
  // the shell hands to the installed program.
  const auto record = test_program_directory() / L"link-hand-over.txt";
  std::filesystem::remove(record);
  std::filesystem::remove(record.wstring() + L".ready");
  std::wstring helper_line = L"\"" +
                             (test_program_directory() / L"win32_test_helper.exe").wstring() +
                             L"\" primary com.quorvel.desktop \"" + record.wstring() + L"\" 60";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION helper{};
  ASSERT_TRUE(CreateProcessW(nullptr, helper_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &helper));
  CloseHandle(helper.hThread);
  UniqueHandle helper_process(helper.hProcess);
  ASSERT_TRUE(
      wait_until([&] { return std::filesystem::exists(record.wstring() + L".ready"); }, 30s));

  const std::wstring link = L"quorvel://auth-callback?code=abc&state=xyz";
  // Wine's HKEY_CLASSES_ROOT does not show the user's own classes (Windows merges them in), so
  // the shell is given the installed class key itself; it then runs that class's open command.
  UniqueKey installed_class;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, classes_key, 0, KEY_READ, installed_class.receive()),
            ERROR_SUCCESS);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_CLASSKEY;
  execute.hkeyClass = installed_class.get();
  execute.lpVerb = L"open";
  execute.lpFile = link.c_str();
  execute.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExW(&execute)) << GetLastError();
  UniqueHandle started(execute.hProcess);
  ASSERT_TRUE(wait_until([&] { return read_file(record).find("\n\n") != std::string::npos; }, 60s));
  const std::string expected_program = program.string();
  std::string text = read_file(record);
  std::vector<std::string> arguments;
  for (std::size_t start = 0, end;
       (end = text.find('\n', start)) != std::string::npos && end != start; start = end + 1)
    arguments.push_back(text.substr(start, end - start));
  ASSERT_EQ(arguments.size(), 2u) << text;
  EXPECT_EQ(_stricmp(arguments[0].c_str(), expected_program.c_str()), 0) << arguments[0];
  EXPECT_EQ(arguments[1], "quorvel://auth-callback?code=abc&state=xyz");
  // The later launch ended after handing over.
  if (started) {
    EXPECT_EQ(WaitForSingleObject(started.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeProcess(started.get(), &code);
    EXPECT_EQ(code, 0u);
  }
  TerminateProcess(helper_process.get(), 0);
  WaitForSingleObject(helper_process.get(), 10000);

  // What the application writes: launch at login, markers, the webview profile.
  ASSERT_TRUE(shell::make_launch_at_login(program)->switch_on().has_value());
  const auto markers = known_folder(FOLDERID_RoamingAppData) / L"com.quorvel.desktop";
  const auto profile = known_folder(FOLDERID_LocalAppData) / L"com.quorvel.desktop" / L"WebView2";
  std::filesystem::create_directories(markers);
  std::filesystem::create_directories(profile);
  std::ofstream(markers / L"launch-at-login-initialized");

  // The uninstaller copies itself away and runs from there: wait for its work to show, up to
  // its last step (the webview profile's folder goes after the program's folder, the keys and
  // the markers).
  ASSERT_EQ(run_nsis(directory / L"uninstall.exe", L"/S"), std::optional<DWORD>(0));
  EXPECT_TRUE(wait_until(
      [&] {
        return !std::filesystem::exists(directory) &&
               !std::filesystem::exists(profile.parent_path());
      },
      60s));
  EXPECT_FALSE(std::filesystem::exists(shortcut));
  EXPECT_FALSE(key_exists(classes_key));
  EXPECT_FALSE(key_exists(uninstall_key));
  EXPECT_FALSE(read_string(run_key_path, launch_value_name).has_value());
  EXPECT_FALSE(key_exists((std::wstring(approval_key_path)).c_str()) &&
               RegGetValueW(HKEY_CURRENT_USER, approval_key_path, launch_value_name, RRF_RT_ANY,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(markers));
  EXPECT_FALSE(std::filesystem::exists(profile.parent_path()));
  set_runtime_registered(false);
}

// The update's install, with the real installer script around a stand-in program that
// records its starts and ends (installed_program.cpp) at two versions.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    set_runtime_registered(true);
    std::filesystem::remove(starts());
    std::error_code ignored;
    std::filesystem::remove_all(install_directory(), ignored);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(install_directory(), ignored);
    set_runtime_registered(false);
  }
  static std::filesystem::path setup(const char* version) {
    return test_program_directory() / (std::string("quorvel-test-setup-") + version + ".exe");
  }
  static std::filesystem::path starts() {
    return known_folder(FOLDERID_LocalAppData) / L"quorvel-installed-program-starts.txt";
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string text = read_file(starts());
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }
  static bool wait_lines(std::size_t count) {
    return wait_until([&] { return lines().size() >= count; }, 60s);
  }
  // Starts the installed program without waiting for it.
  static UniqueHandle start_installed(const std::wstring& arguments) {
    return start_program(install_directory() / L"quorvel-desktop.exe", arguments,
                         install_directory());
  }
  // The starts recorded so far followed by the installed program's own, started now by hand
  // as "probe" and waited for: a start the installer made more than once shows before it.
  static std::vector<std::string> lines_then_probe() {
    const std::size_t before = lines().size();
    UniqueHandle probe = start_installed(L"probe");
    EXPECT_TRUE(probe);
    if (!probe) return lines();
    EXPECT_TRUE(wait_lines(before + 1));
    EXPECT_EQ(WaitForSingleObject(probe.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    return lines();
  }
  static std::vector<std::wstring> leftovers() {
    std::vector<std::wstring> out;
    for (const auto& entry : std::filesystem::directory_iterator(install_directory())) {
      const auto name = entry.path().filename().wstring();
      if (name.ends_with(L".new") || name.ends_with(L".old")) out.push_back(name);
    }
    return out;
  }
};

TEST_F(UpdateInstall, RunByHandStartsNothingAsTheUpdaterRunsItWaitsSwapsAndStartsOnce) {
  // By hand (quiet, without the updater's switch): installed, nothing started.
  ASSERT_EQ(run_nsis(setup("1.0.0"), installer_arguments(AfterInstall::Nothing).c_str()),
            std::optional<DWORD>(0));
  // The old program, still ending while the installer starts (it holds its executable 3 s).
  UniqueHandle old_program = start_installed(L"--stay 3");
  ASSERT_TRUE(old_program);
  ASSERT_TRUE(wait_lines(1));
  ASSERT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::RelaunchAutostart).c_str()),
            std::optional<DWORD>(0));
  ASSERT_TRUE(wait_lines(3)) << read_file(starts());
  // The hand-run install started nothing; the update waited for the old program to end, then
  // started the new one once, with the launch flag kept.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"1.0.0 --stay 3", "1.0.0 ended", "2.0.0 --autostart"}));
  EXPECT_EQ(read_string(uninstall_key, L"DisplayVersion"), std::optional<std::wstring>(L"2.0.0"));
  EXPECT_TRUE(leftovers().empty());
  // Without the launch flag the new program starts without it.
  ASSERT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::Relaunch).c_str()),
            std::optional<DWORD>(0));
  ASSERT_TRUE(wait_lines(4)) << read_file(starts());
  EXPECT_EQ(lines().back(), "2.0.0");
}

TEST_F(UpdateInstall, AProgramStillLockedAfterTheWaitLeavesTheOldOneStartable) {
  ASSERT_EQ(run_nsis(setup("1.0.0"), L"/S"), std::optional<DWORD>(0));
  const auto program = install_directory() / L"quorvel-desktop.exe";
  {
    // Held open for longer than the installer's 10 s wait, readable but not writable (as a
    // program that is still running holds its executable): the new files were written but
    // cannot be swapped in.
    UniqueHandle held(CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(
        run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::RelaunchAutostart).c_str()),
        std::optional<DWORD>(3));
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(read_string(uninstall_key, L"DisplayVersion"), std::optional<std::wstring>(L"1.0.0"));
  // The update gave up and started the old program again, once, with the launch flag kept;
  // it still starts by hand.
  ASSERT_TRUE(wait_lines(1)) << "nothing was started after the failed install";
  EXPECT_EQ(lines_then_probe(), (std::vector<std::string>{"1.0.0 --autostart", "1.0.0 probe"}));
}

TEST_F(UpdateInstall, AFailedRuntimeCheckStartsTheInstalledProgramAgainOnlyForTheUpdater) {
  ASSERT_EQ(run_nsis(setup("1.0.0"), L"/S"), std::optional<DWORD>(0));
  // The runtime gone: the new version is not installed. Run by hand, nothing starts; as the
  // updater runs it, the old program starts again, once.
  set_runtime_registered(false);
  ASSERT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::Nothing).c_str()),
            std::optional<DWORD>(2));
  ASSERT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::Relaunch).c_str()),
            std::optional<DWORD>(2));
  ASSERT_TRUE(wait_lines(1)) << "nothing was started after the failed install";
  EXPECT_EQ(lines_then_probe(), (std::vector<std::string>{"1.0.0", "1.0.0 probe"}));
  EXPECT_EQ(read_string(uninstall_key, L"DisplayVersion"), std::optional<std::wstring>(L"1.0.0"));
}

TEST_F(UpdateInstall, AFailedWriteStartsTheOldProgramAgainAndAFailedFirstInstallNothing) {
  // Where the new program would be written stands a folder: the write fails before the swap.
  const auto blocked = install_directory() / L"quorvel-desktop.exe.new";
  ASSERT_TRUE(std::filesystem::create_directories(blocked));
  // A first install that fails, on the write or on the runtime check, has nothing to start.
  EXPECT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::RelaunchAutostart).c_str()),
            std::optional<DWORD>(3));
  set_runtime_registered(false);
  EXPECT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::RelaunchAutostart).c_str()),
            std::optional<DWORD>(2));
  set_runtime_registered(true);
  EXPECT_FALSE(std::filesystem::exists(install_directory() / L"quorvel-desktop.exe"));
  EXPECT_FALSE(std::filesystem::exists(starts()));

  // Over an installed program: the old one starts again, once, with the launch flag kept.
  std::filesystem::remove(blocked);
  ASSERT_EQ(run_nsis(setup("1.0.0"), L"/S"), std::optional<DWORD>(0));
  ASSERT_TRUE(std::filesystem::create_directories(blocked));
  EXPECT_EQ(run_nsis(setup("2.0.0"), installer_arguments(AfterInstall::RelaunchAutostart).c_str()),
            std::optional<DWORD>(3));
  ASSERT_TRUE(wait_lines(1)) << "nothing was started after the failed install";
  EXPECT_EQ(lines_then_probe(), (std::vector<std::string>{"1.0.0 --autostart", "1.0.0 probe"}));
  EXPECT_EQ(read_string(uninstall_key, L"DisplayVersion"), std::optional<std::wstring>(L"1.0.0"));
}

}  // namespace
}  // namespace quorvel::win32

namespace quorvel::win32 {
namespace {

TEST(LeftoverInstallerFolders, OnlyTheUpdatersOwnFoldersAreRemoved) {
  EXPECT_TRUE(is_installer_directory_name(L"quorvel-update-0123456789abcdef"));
  EXPECT_FALSE(is_installer_directory_name(L"quorvel-update-0123456789ABCDEF"));
  EXPECT_FALSE(is_installer_directory_name(L"quorvel-update-0123456789abcde"));
  EXPECT_FALSE(is_installer_directory_name(L"quorvel-update-0123456789abcdef0"));
  EXPECT_FALSE(is_installer_directory_name(L"quorvel-updates"));

  const auto temp = test_program_directory() / L"leftover-test";
  std::filesystem::remove_all(temp);
  const auto ours = temp / L"quorvel-update-00112233445566ff";
  const auto other = temp / L"quorvel-update-mine";
  const auto file = temp / L"quorvel-update-aabbccddeeff0011";  // a file, not a folder
  std::filesystem::create_directories(ours / L"nested");
  std::ofstream(ours / L"quorvel-setup.exe") << "installer";
  std::filesystem::create_directories(other);
  std::ofstream(file) << "not a folder";
  EXPECT_EQ(remove_leftover_installer_directories(temp), 1);
  EXPECT_FALSE(std::filesystem::exists(ours));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(temp);
}

}  // namespace
}  // namespace quorvel::win32
