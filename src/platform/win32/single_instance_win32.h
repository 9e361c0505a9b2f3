// One running instance per user: a per-user named mutex marks it, and a named pipe that only
// the same user can use carries a later launch's arguments and working directory to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win32/handles.h"
#include "shell/error.h"

namespace quorvel::win32 {

struct LaunchMessage {
  std::vector<std::string> arguments;  // UTF-8, program path first
  std::string working_directory;       // UTF-8
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// Largest message accepted from the pipe.
inline constexpr std::size_t max_launch_message_size = 64 * 1024;

// Wire form: "QVL1", the number of texts (u32, little endian), then each text as its length
// in UTF-16 units (u32) and the units (little endian); the first text is the working
// directory, the others the arguments.
Result<std::vector<std::uint8_t>> encode_launch_message(const LaunchMessage& message);
// Nothing for anything that is not exactly one well-formed message: wrong magic, counts or
// lengths that do not match the size, a NUL or invalid UTF-16 in a text, an empty working
// directory, more than max_launch_message_size bytes.
std::optional<LaunchMessage> decode_launch_message(std::span<const std::uint8_t> bytes);

// This process's argument list (from its command line) and working directory.
Result<LaunchMessage> current_launch();

// The mutex and pipe names for an identifier and a user SID.
std::wstring instance_mutex_name(std::wstring_view identifier, std::wstring_view user_sid);
std::wstring instance_pipe_name(std::wstring_view identifier, std::wstring_view user_sid);

class SingleInstance {
 public:
  // Runs on the listener thread; post to the event loop from it.
  using SecondLaunch = std::function<void(LaunchMessage)>;

  // Becomes the running instance and starts listening (a SingleInstance is returned), or
  // hands `launch` to the running instance (nothing is returned; the caller then ends the
  // process with exit code 0).
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         const LaunchMessage& launch,
                                                         SecondLaunch on_second_launch);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  void listen();
  void serve_client();

  UniqueHandle mutex_;
  UniqueHandle pipe_;
  UniqueHandle stop_;
  std::wstring user_sid_;
  SecondLaunch on_second_launch_;
  std::thread listener_;
};

}  // namespace quorvel::win32
