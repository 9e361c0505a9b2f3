// Pure parts of the Windows system facts, kept apart so they can be tested on crafted input.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quorvel::win32 {

// Splits the buffer GetUserPreferredUILanguages fills (NUL-terminated UTF-16 names, ended by
// an empty one) into UTF-8 names: empty pieces are skipped and a piece that is not valid
// UTF-16 is dropped. Units after the last NUL count as one more piece.
std::vector<std::string> split_language_buffer(std::span<const wchar_t> buffer);

}  // namespace quorvel::win32
