// Helpers shared by the Windows adapter tests.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::win32::testing {

// The folder the test programs and the installer were built into.
std::filesystem::path test_program_directory();

// Polls until the condition holds or the time is up; true when it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Starts a program with a command line and working directory; waits for it and returns its
// exit code, or nothing when it could not start or did not end in time.
std::optional<DWORD> run_program(const std::filesystem::path& program,
                                 const std::vector<std::wstring>& arguments,
                                 const std::filesystem::path& working_directory,
                                 std::chrono::milliseconds limit);

std::string read_file(const std::filesystem::path& path);

}  // namespace quorvel::win32::testing
