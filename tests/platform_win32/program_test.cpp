// The real quorvel-desktop.exe under Wine, where no WebView2 runtime exists.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include "core/config.h"
#include "platform/win32/security_win32.h"
#include "platform/win32/single_instance_win32.h"
#include "platform/win32/text_win32.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using namespace std::chrono_literals;
using testing::test_program_directory;
using testing::wait_until;

std::filesystem::path program() {
  return (test_program_directory() / QUORVEL_PROGRAM_FROM_TESTS).lexically_normal();
}

// A started program whose standard output and error go to one pipe.
struct Started {
  UniqueHandle process;
  UniqueHandle output;  // read end
};

std::optional<Started> start(const std::vector<std::wstring>& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return std::nullopt;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  UniqueHandle write_end(write);
  Started started;
  started.output.reset(read);
  std::wstring command_line = L"\"" + program().wstring() + L"\"";
  for (const auto& argument : arguments) command_line += L" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process))
    return std::nullopt;
  CloseHandle(process.hThread);
  started.process.reset(process.hProcess);
  return started;
}

// What the ended program wrote: what the pipe holds, not read to the pipe's end, which under
// Wine can stay open after the program has ended (a process started on its behalf, such as the
// desktop's explorer.exe, may hold the inherited writing end; the read then never returned).
std::string read_all(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) || read == 0) break;
    text.append(buffer, read);
  }
  return text;
}

std::optional<DWORD> wait_for_exit(HANDLE process, DWORD milliseconds) {
  if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

int running_copies() {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"quorvel-desktop.exe") == 0) ++count;
  }
  return count;
}

struct FoundText {
  std::wstring text;
};

BOOL CALLBACK collect_text(HWND child, LPARAM parameter) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(child, buffer, 1024);
  reinterpret_cast<FoundText*>(parameter)->text += buffer;
  return TRUE;
}

TEST(Program, VersionPrintsTheVersion) {
  auto started = start({L"--version"});
  ASSERT_TRUE(started.has_value());
  const auto code = wait_for_exit(started->process.get(), 30000);
  started->process.reset();
  ASSERT_EQ(code, std::optional<DWORD>(0));
  // Standard output is in text mode: the line ends as Windows lines do.
  EXPECT_EQ(read_all(started->output.get()),
            "quorvel desktop " + std::string(identity::version) + "\r\n");
}

TEST(Program, WithoutTheRuntimeTheStartEndsWithAMessage) {
  ASSERT_EQ(running_copies(), 0);
  auto started = start({});
  ASSERT_TRUE(started.has_value());
  HWND box = nullptr;
  ASSERT_TRUE(wait_until(
      [&] { return (box = FindWindowW(L"#32770", L"quorvel desktop")) != nullptr; }, 60s));
  // The program waits on its message, which names the runtime and where to get it.
  FoundText found;
  EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&found));
  EXPECT_NE(found.text.find(L"Microsoft Edge WebView2 Runtime"), std::wstring::npos);
  EXPECT_NE(found.text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos);
  EXPECT_EQ(WaitForSingleObject(started->process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Nothing of the running instance is left while the message is up.
  auto sid = current_user_sid();
  ASSERT_TRUE(sid.has_value());
  const auto mutex_name = instance_mutex_name(utf8_to_utf16(identity::identifier).value(), *sid);
  UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str()));
  EXPECT_FALSE(mutex);

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const auto code = wait_for_exit(started->process.get(), 30000);
  started->process.reset();
  ASSERT_EQ(code, std::optional<DWORD>(1));
  const std::string output = read_all(started->output.get());
  EXPECT_NE(output.find("[quorvel] the Microsoft Edge WebView2 Runtime is missing or too old ("),
            std::string::npos)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_EQ(FindWindowW(L"#32770", L"quorvel desktop"), nullptr);
  EXPECT_EQ(running_copies(), 0);
}

}  // namespace
}  // namespace quorvel::win32
