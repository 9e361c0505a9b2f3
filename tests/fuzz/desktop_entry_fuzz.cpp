// libFuzzer target for the desktop entry reader behind launch at login on Linux: arbitrary
// entry files, and arbitrary executable paths written into an entry and read back.
// Aborts when a read entry breaks the reader's promises or a written entry does not read
// back as the arguments it was written for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/launch_at_login_linux.h"

namespace {

[[noreturn]] void fail_with(const char* what, std::string_view detail) {
  std::fprintf(stderr, "desktop_entry_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void read_entry(std::string_view text) {
  auto entry = quorvel::linux_system::parse_desktop_entry(text);
  if (!entry) {
    if (entry.error().message.empty()) fail_with("error without a message", text);
    return;
  }
  for (const auto& [key, value] : entry->keys) {
    if (key.empty()) fail_with("empty key", text);
    if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
      fail_with("line break inside a key or value", text);
    }
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      fail_with("value keeps its leading blank", text);
    }
    if (!quorvel::utf8::is_valid(key) || !quorvel::utf8::is_valid(value)) {
      fail_with("key or value is not UTF-8", text);
    }
  }
  if (auto exec = entry->keys.find("Exec"); exec != entry->keys.end()) {
    auto arguments = quorvel::linux_system::parse_desktop_exec_value(exec->second);
    if (arguments && arguments->empty()) fail_with("Exec read as no arguments", exec->second);
  }
}

// An executable path written into the autostart entry reads back as exactly the path and
// "--autostart".
void write_and_read(std::string_view bytes) {
  std::string path = "/";
  path.append(bytes);
  auto text = quorvel::linux_system::autostart_entry_text(path);
  if (!text) return;  // refused (not UTF-8, NUL, ...): nothing is written
  auto entry = quorvel::linux_system::parse_desktop_entry(*text);
  if (!entry) fail_with("written entry does not read", *text);
  const auto exec = entry->keys.find("Exec");
  if (exec == entry->keys.end()) fail_with("written entry has no Exec", *text);
  auto arguments = quorvel::linux_system::parse_desktop_exec_value(exec->second);
  if (!arguments) fail_with("written Exec does not parse", exec->second);
  if (*arguments != std::vector<std::string>{path, "--autostart"}) {
    fail_with("written Exec reads back differently", exec->second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // First byte: read the bytes as an entry, or write them as a path and read them back.
  if (data[0] & 1) {
    write_and_read(input);
  } else {
    read_entry(input);
  }
  return 0;
}
