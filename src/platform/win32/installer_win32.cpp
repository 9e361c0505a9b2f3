#include "platform/win32/installer_win32.h"

#include <windows.h>
// after windows.h, which it builds on
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/win32/error_win32.h"
#include "platform/win32/security_win32.h"
#include "platform/win32/single_instance_win32.h"

namespace quorvel::win32 {
namespace {

constexpr wchar_t installer_file_name[] = L"quorvel-setup.exe";
constexpr std::wstring_view installer_directory_prefix = L"quorvel-update-";

Result<std::filesystem::path> temp_folder() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  // On success the length excludes the terminating null; a length above the buffer size is the
  // size needed, and the path was not written.
  if (length == 0 || length > temp.size()) {
    return win32_failure("cannot find the temporary folder", GetLastError());
  }
  temp.resize(length);
  return std::filesystem::path(temp);
}

Result<std::wstring> random_suffix() {
  std::uint8_t bytes[8];
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return win32_failure("cannot get random bytes", ERROR_GEN_FAILURE);
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring suffix;
  for (std::uint8_t byte : bytes) {
    // High half first: 0x3F gives "3f", so 8 bytes give the 16 digits that
    // is_installer_directory_name expects.
    suffix.push_back(digits[byte >> 4]);
    suffix.push_back(digits[byte & 0xF]);
  }
  return suffix;
}

// A directory of our own: a fresh random name, created (never reused) with a descriptor that
// admits only the current user, so nobody can swap the package between writing and starting.
Result<std::filesystem::path> create_private_directory() {
  auto temp = temp_folder();
  if (!temp) return std::unexpected(temp.error());
  auto security = UserOnlySecurity::create(Inherit::ToChildren);
  if (!security) return std::unexpected(security.error());
  DWORD error = ERROR_ALREADY_EXISTS;
  // Only a name that is already taken is worth another random one; a different error ends the loop
  // at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return std::unexpected(suffix.error());
    const std::filesystem::path directory =
        *temp / (std::wstring(installer_directory_prefix) + *suffix);
    if (CreateDirectoryW(directory.c_str(), security->attributes())) return directory;
    error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
  }
  return win32_failure("cannot create a directory for the installer", error);
}

Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // CREATE_NEW fails on an existing file, and share mode 0 keeps others from opening it while it
  // is written.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return win32_failure("cannot create the installer file", GetLastError());
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count and may write less than asked, so the span moves on by what
    // was written: 2.5 MiB normally goes out as 1, 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return win32_failure("cannot write the installer file", GetLastError());
    }
    bytes = bytes.subspan(written);
  }
  if (!FlushFileBuffers(file.get())) {
    return win32_failure("cannot write the installer file", GetLastError());
  }
  return {};
}

}  // namespace

std::wstring installer_arguments(AfterInstall after) {
  switch (after) {
    case AfterInstall::Nothing:
      return L"/S";
    case AfterInstall::Relaunch:
      return L"/S /RELAUNCH";
    case AfterInstall::RelaunchAutostart:
      return L"/S /RELAUNCH /AUTOSTART";
  }
  return L"/S";
}

Result<StartedInstaller> start_quiet_installer(std::span<const std::uint8_t> package,
                                               AfterInstall after) {
  if (package.empty()) return fail("the update package is empty");
  auto directory = create_private_directory();
  if (!directory) return std::unexpected(directory.error());
  StartedInstaller started;
  started.package = *directory / installer_file_name;
  if (auto written = write_new_file(started.package, package); !written) {
    return std::unexpected(written.error());
  }
  // The application name is given, so the command line is never searched for a program.
  std::wstring command_line =
      L"\"" + started.package.wstring() + L"\" " + installer_arguments(after);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(started.package.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, directory->c_str(), &startup, &process)) {
    return win32_failure("cannot start the installer", GetLastError());
  }
  CloseHandle(process.hThread);
  started.process.reset(process.hProcess);
  return started;
}

Error hand_over_to_installer(std::span<const std::uint8_t> package) {
  // The launch flag is the one argument that carries over; a link argument was handled once.
  const auto launch = current_launch();
  const bool autostart = launch && std::find(launch->arguments.begin(), launch->arguments.end(),
                                             "--autostart") != launch->arguments.end();
  auto started = start_quiet_installer(
      package, autostart ? AfterInstall::RelaunchAutostart : AfterInstall::Relaunch);
  if (!started) return started.error();
  std::fflush(nullptr);
  ExitProcess(0);
}

Result<std::filesystem::path> create_private_update_directory() {
  return create_private_directory();
}

bool is_installer_directory_name(std::wstring_view name) {
  if (!name.starts_with(installer_directory_prefix)) return false;
  name.remove_prefix(installer_directory_prefix.size());
  if (name.size() != 16) return false;
  for (wchar_t c : name) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

int remove_leftover_installer_directories(const std::filesystem::path& temp_directory) {
  std::filesystem::path folder = temp_directory;
  if (folder.empty()) {
    auto temp = temp_folder();
    if (!temp) return 0;
    folder = *temp;
  }
  int removed = 0;
  std::error_code error;
  // With the error-code constructor, a folder that cannot be opened gives an empty range, and the
  // result is 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto name = entry.path().filename().wstring();
    // Only real directories of our own naming; a link is never followed.
    if (!is_installer_directory_name(name) || entry.is_symlink(error) || !entry.is_directory(error))
      continue;
    // Each entry has its own code, so a directory that cannot be removed is not counted and the
    // rest are still tried.
    std::error_code removal;
    std::filesystem::remove_all(entry.path(), removal);
    if (!removal) ++removed;
  }
  return removed;
}

}  // namespace quorvel::win32
