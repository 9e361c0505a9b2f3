// The platform side of shell::SystemFacts: free functions each platform implements in files
// of its own (system_linux.cpp, system_win32.cpp, launch_at_login_*.cpp), and the service
// that answers with them. Only platforms and main include this header (the layer check keeps
// core and features on the SystemFacts interface, so their tests can use a fake).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.h"
#include "shell/services.h"

namespace quorvel::shell {

std::optional<std::filesystem::path> user_data_root();
std::vector<std::string> preferred_language_names();
std::optional<std::filesystem::path> running_executable_path();
// (The C library's fopen "x" mode is ignored by the Windows C runtime.)
Result<bool> create_new_file(const std::filesystem::path& path);
// The launch-at-login entry for the given executable (XDG autostart entry on Linux,
// the Run registry value on Windows).
std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::filesystem::path& executable);

// The running platform's answers.
class PlatformSystemFacts final : public SystemFacts {
 public:
  std::optional<std::filesystem::path> user_data_root() const override {
    return shell::user_data_root();
  }
  std::vector<std::string> preferred_language_names() const override {
    return shell::preferred_language_names();
  }
  std::optional<std::filesystem::path> running_executable_path() const override {
    return shell::running_executable_path();
  }
  Result<bool> create_new_file(const std::filesystem::path& path) const override {
    return shell::create_new_file(path);
  }
  std::unique_ptr<LaunchAtLogin> make_launch_at_login(
      const std::filesystem::path& executable) const override {
    return shell::make_launch_at_login(executable);
  }
};

}  // namespace quorvel::shell
