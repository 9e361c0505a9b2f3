// The second program of the multi-process tests.
//   second <identifier> [arguments...]   a later launch: hands itself to the running instance
//   hand-over <package>                  gives the package to the installer and ends
//   primary <identifier> <record file> <seconds>
//                                        the running instance: records each later launch's
//                                        arguments (one per line, then an empty line)
//   hot-key <ready file> <press file> <seconds>
//                                        registers Ctrl+Shift+Space and records each press
//   restart <identifier> <record file>   the running instance restarts itself as the window
//                                        shell's restart does; the new process (same command
//                                        line, the record file now there) records whether it
//                                        became the running instance
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/hot_keys_win32.h"
#include "platform/win32/installer_win32.h"
#include "platform/win32/single_instance_win32.h"
#include "platform/win32/window_shell_win32.h"

namespace {

using namespace quorvel::win32;

int second_launch(const std::string& identifier) {
  auto launch = current_launch();
  if (!launch) {
    std::fprintf(stderr, "%s\n", launch.error().message.c_str());
    return 2;
  }
  auto instance = SingleInstance::acquire(identifier, *launch, nullptr);
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().message.c_str());
    return 2;
  }
  return *instance ? 3 : 0;  // 3: unexpectedly became the running instance
}

int hand_over(const char* package_path) {
  std::ifstream in(package_path, std::ios::binary);
  const std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
  const auto error = hand_over_to_installer(package);
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 2;
}

int primary(const std::string& identifier, const std::string& record, int seconds) {
  auto launch = current_launch();
  if (!launch) return 2;
  auto instance = SingleInstance::acquire(identifier, *launch, [record](LaunchMessage message) {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    for (const auto& argument : message.arguments) out << argument << '\n';
    out << '\n';
  });
  if (!instance || !*instance) return 3;
  std::ofstream(record + ".ready") << "ready\n";
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}

void append_line(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

std::size_t line_count(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

int restart(const std::string& identifier, const std::string& record) {
  const bool replacement = std::filesystem::exists(record);
  auto launch = current_launch();
  if (!launch) return 2;
  auto shell = Win32WindowShell::create(DevTools::Off);
  if (!shell) {
    append_line(record, "no window shell: " + shell.error().message);
    return 2;
  }
  auto instance = SingleInstance::acquire(identifier, *launch, [record](LaunchMessage) {
    append_line(record, "the old instance was handed a launch");
  });
  if (!instance) {
    append_line(record, (replacement ? "replacement: " : "first: ") + instance.error().message);
    return 2;
  }
  if (replacement) {
    append_line(record, *instance ? "replacement is the running instance"
                                  : "replacement handed itself over");
    return 0;
  }
  if (!*instance) return 3;
  append_line(record, "first is the running instance");
  (*shell)->set_before_restart([&instance] { instance->reset(); });
  if (!(*shell)->start_replacement()) return 4;
  // The worst case for the new process: this one is still there when it starts. Stay until it
  // has recorded what it found (restart_now itself ends at once).
  const ULONGLONG end = GetTickCount64() + 60000;
  while (line_count(record) < 2 && GetTickCount64() < end) Sleep(20);
  return line_count(record) >= 2 ? 0 : 5;
}

LRESULT CALLBACK plain_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

int hot_key(const char* ready_path, const char* press_path, int seconds) {
  auto service = HotKeyService::create();
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().message.c_str());
    return 2;
  }
  const std::string presses = press_path;
  auto registered = (*service)->register_shortcut(
      {"add-task",
       {.control = true, .shift = true, .key = quorvel::shell::ShortcutKey::Space},
       "add a task",
       "quorvel-desktop --toggle-capture"},
      [presses](const quorvel::shell::Shortcut& shortcut, quorvel::shell::KeyState state) {
        std::ofstream(presses, std::ios::app | std::ios::binary)
            << (shortcut.key == quorvel::shell::ShortcutKey::Space ? "space" : "y") << ' '
            << (state == quorvel::shell::KeyState::Pressed ? "pressed" : "released") << '\n';
      });
  if (!registered) {
    std::fprintf(stderr, "%s\n", registered.error().message.c_str());
    return 2;
  }
  // Under Wine the X server's keys reach Wine only through a Wine window with the focus; this
  // plain window takes it. The hot key itself belongs to the hidden message window.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = plain_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"quorvel.hot-key-test";
  RegisterClassW(&window_class);
  HWND focus = CreateWindowExW(0, window_class.lpszClassName, L"quorvel hot-key test",
                               WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                               window_class.hInstance, nullptr);
  if (focus == nullptr) return 2;
  std::ofstream(ready_path) << "ready\n";
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  MSG message;
  while (GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  DestroyWindow(focus);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "second" && argc >= 3) return second_launch(argv[2]);
  if (mode == "hand-over" && argc == 3) return hand_over(argv[2]);
  if (mode == "primary" && argc == 5) return primary(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "hot-key" && argc == 5) return hot_key(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "restart" && argc == 4) return restart(argv[2], argv[3]);
  std::fprintf(stderr, "usage: win32_test_helper second|hand-over|primary|hot-key|restart ...\n");
  return 64;
}
