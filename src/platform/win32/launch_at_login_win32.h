// Launch at login on the registry: the per-user Run value and Windows' approval record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "shell/services.h"

namespace quorvel::win32 {

inline constexpr wchar_t run_key_path[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t approval_key_path[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr wchar_t launch_value_name[] = L"quorvel";
// What switching on writes as the approval record: enabled, never disabled.
inline constexpr std::uint8_t approval_record_on[12] = {0x02};

// The Run command line: the quoted executable path, one space, "--autostart".
std::wstring launch_command_line(const std::filesystem::path& executable);

// The approval rule: a record of 8 bytes or more is approved only when its last 8 bytes are
// zero; a shorter record is approved.
bool approval_record_approves(std::span<const std::uint8_t> record);

}  // namespace quorvel::win32
