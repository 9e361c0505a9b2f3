/*
 * Decides at start-up whether this process is the running instance, and otherwise passes its
 * launch to the one that is. `acquire` lets the named mutex settle the role: the owner opens the
 * pipe and starts the listener thread, while a later process encodes its launch, sends it as one
 * pipe message and waits for a one-byte answer. The listener takes clients one after another,
 * checks the user behind each, decodes, answers and then runs the callback. The stop event ends
 * its waits, so the destructor can join the thread before the handles close.
 */
#include "platform/win32/single_instance_win32.h"

#include <shellapi.h>

#include <chrono>
#include <cstring>

#include "platform/win32/error_win32.h"
#include "platform/win32/security_win32.h"
#include "platform/win32/text_win32.h"

namespace quorvel::win32 {
namespace {

constexpr std::uint8_t magic[4] = {'Q', 'V', 'L', '1'};
// Includes the working directory, so a decoded message carries at most 4095 arguments.
constexpr std::uint32_t max_texts = 4096;
// The one-byte answer `serve_client` writes once a message has decoded; the sender takes any other
// value as a refusal.
constexpr std::uint8_t accepted = 1;
// Applies separately to reading the message, writing the answer and waiting for the client to
// close, so one client can hold up the listener for about six seconds before the callback.
constexpr DWORD client_read_timeout_ms = 2000;
constexpr auto hand_over_timeout = std::chrono::seconds(10);

// Lowest byte first: 0x00000102 is appended as 02 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Takes the four bytes off the front of `in`, or leaves `in` unchanged when fewer remain. Reading
// from the last byte down undoes `put_u32`: 02 01 00 00 gives 0x102 again.
std::optional<std::uint32_t> take_u32(std::span<const std::uint8_t>& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[static_cast<std::size_t>(i)];
  in = in.subspan(4);
  return value;
}

// An identifier that is not valid UTF-8 falls back to a fixed name. Both launches take the same
// path, so they still arrive at the same mutex and pipe.
std::wstring widen_identifier(std::string_view identifier) {
  return utf8_to_utf16(identifier).value_or(L"quorvel");
}

// The user a process runs as, compared with ours; any failure to find out is a mismatch.
bool same_user(ULONG process_id, const std::wstring& user_sid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;
  auto sid = process_user_sid(process.get());
  return sid && *sid == user_sid;
}

// Waits for an overlapped operation, giving up on a time-out or the stop event.
enum class Wait { Done, Failed };
// The completion event comes first in the array, so an operation that finished wins when the stop
// event is set too. Callers must start the operation with an event in `overlapped`.
Wait finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop, DWORD timeout_ms,
                       DWORD& transferred) {
  const HANDLE events[2] = {overlapped.hEvent, stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, events, FALSE, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(handle, &overlapped);
    // Cancelling only asks for an end. This blocks until the operation is really over, because the
    // system may write to `overlapped` and the caller's buffer until then, and both go away when
    // the caller returns.
    GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    return Wait::Failed;
  }
  return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) ? Wait::Done : Wait::Failed;
}

Status send_to_running_instance(const std::wstring& pipe_name, const std::wstring& user_sid,
                                const std::vector<std::uint8_t>& message) {
  // The deadline is looked at only after a failed open, so at least one attempt is made.
  const auto deadline = std::chrono::steady_clock::now() + hand_over_timeout;
  UniqueHandle pipe;
  for (;;) {
    // Identification level only: the server may learn who we are but not act as us.
    pipe.reset(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr));
    if (pipe) break;
    const DWORD error = GetLastError();
    if (std::chrono::steady_clock::now() >= deadline) {
      return win32_failure("cannot reach the running instance", error);
    }
    if (error == ERROR_PIPE_BUSY) {
      // The single pipe instance is serving another client. The wait only hints that it is free; a
      // third launch may take it first, so the loop opens again and retries if needed.
      WaitNamedPipeW(pipe_name.c_str(), 500);
    } else if (error == ERROR_FILE_NOT_FOUND) {
      Sleep(20);  // the running instance holds the mutex but is not listening yet
    } else {
      return win32_failure("cannot reach the running instance", error);
    }
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server)) {
    return win32_failure("cannot identify the running instance", GetLastError());
  }
  // Checked before anything is written, so the arguments never go to a pipe that another account
  // created under this name.
  if (!same_user(server, user_sid)) {
    return win32_failure("the instance pipe belongs to another user", ERROR_ACCESS_DENIED);
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
    return win32_failure("cannot set the pipe mode", GetLastError());
  }
  DWORD written = 0;
  // One write makes one pipe message, which the server takes with a single read; splitting it
  // would make the first part look like a malformed message.
  if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written,
                 nullptr) ||
      written != message.size()) {
    return win32_failure("cannot send the arguments to the running instance", GetLastError());
  }
  std::uint8_t answer = 0;
  DWORD read = 0;
  // Blocks until the server answers or disconnects. A server that drops the message disconnects
  // without answering, which makes this read fail.
  if (!ReadFile(pipe.get(), &answer, 1, &read, nullptr) || read != 1 || answer != accepted) {
    return win32_failure("the running instance did not accept the arguments", GetLastError());
  }
  return {};
}

}  // namespace

// A working directory of three characters and one argument of one character take 24 bytes: 4 for
// the magic, 4 for the count (2), 4 + 6 for the directory and 4 + 2 for the argument.
Result<std::vector<std::uint8_t>> encode_launch_message(const LaunchMessage& message) {
  std::vector<std::uint8_t> out(std::begin(magic), std::end(magic));
  put_u32(out, static_cast<std::uint32_t>(message.arguments.size() + 1));
  auto put_text = [&out](std::string_view text) -> Status {
    auto wide = utf8_to_utf16(text);
    if (!wide) return fail("an argument is not valid UTF-8");
    put_u32(out, static_cast<std::uint32_t>(wide->size()));
    for (wchar_t unit : *wide) {
      out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    return {};
  };
  if (auto status = put_text(message.working_directory); !status) {
    return std::unexpected(status.error());
  }
  for (const std::string& argument : message.arguments) {
    if (auto status = put_text(argument); !status) return std::unexpected(status.error());
  }
  // The same limit `decode_launch_message` applies, so an overlong launch fails here with a clear
  // error instead of being dropped by the receiver.
  if (out.size() > max_launch_message_size) return fail("the argument list is too long");
  return out;
}

std::optional<LaunchMessage> decode_launch_message(std::span<const std::uint8_t> bytes) {
  // The size is tested before the comparison, which would otherwise read past the end of a short
  // message.
  if (bytes.size() > max_launch_message_size || bytes.size() < sizeof magic ||
      std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
    return std::nullopt;
  }
  bytes = bytes.subspan(sizeof magic);
  const auto count = take_u32(bytes);
  // A count of at least one also guarantees that `texts.front()` below exists.
  if (!count || *count == 0 || *count > max_texts) return std::nullopt;
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto units = take_u32(bytes);
    // Dividing the bytes left avoids the overflow that doubling an untrusted count could cause,
    // and rejects a false length before memory is allocated for it. With 5 bytes left and 3 units
    // announced, 5 / 2 = 2 is less than 3, so the message is refused.
    if (!units || bytes.size() / 2 < *units) return std::nullopt;
    std::wstring wide(*units, L'\0');
    for (std::uint32_t k = 0; k < *units; ++k) {
      wide[k] = static_cast<wchar_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
      if (wide[k] == L'\0') return std::nullopt;
    }
    bytes = bytes.subspan(2 * static_cast<std::size_t>(*units));
    auto text = utf16_to_utf8(wide);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  if (!bytes.empty() || texts.front().empty()) return std::nullopt;
  LaunchMessage message;
  message.working_directory = std::move(texts.front());
  message.arguments.assign(std::make_move_iterator(texts.begin() + 1),
                           std::make_move_iterator(texts.end()));
  return message;
}

Result<LaunchMessage> current_launch() {
  LaunchMessage launch;
  int count = 0;
  LocalPtr<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return win32_failure("cannot read the command line", GetLastError());
  for (int i = 0; i < count; ++i) {
    auto argument = utf16_to_utf8(argv.get()[i]);
    if (!argument) return fail("an argument is not valid UTF-16");
    launch.arguments.push_back(std::move(*argument));
  }
  // The first call returns the size with the terminator, the second the length without it: 4, then
  // 3 for a drive root such as C:\. A second result that is not below the buffer size means the
  // directory changed to a longer one in between.
  std::wstring directory(GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
  if (length == 0 || length >= directory.size()) {
    return win32_failure("cannot read the working directory", GetLastError());
  }
  directory.resize(length);
  auto utf8 = utf16_to_utf8(directory);
  if (!utf8) return fail("the working directory is not valid UTF-16");
  launch.working_directory = std::move(*utf8);
  return launch;
}

std::wstring instance_mutex_name(std::wstring_view identifier, std::wstring_view user_sid) {
  // "Local\" keeps it to this logon session; the SID keeps it to this user.
  return L"Local\\" + std::wstring(identifier) + L".instance." + std::wstring(user_sid);
}

std::wstring instance_pipe_name(std::wstring_view identifier, std::wstring_view user_sid) {
  return L"\\\\.\\pipe\\" + std::wstring(identifier) + L".instance." + std::wstring(user_sid);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::string_view identifier,
                                                                const LaunchMessage& launch,
                                                                SecondLaunch on_second_launch) {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  auto security = UserOnlySecurity::create(Inherit::No);
  if (!security) return std::unexpected(security.error());
  const std::wstring id = widen_identifier(identifier);

  UniqueHandle mutex(
      CreateMutexW(security->attributes(), FALSE, instance_mutex_name(id, *sid).c_str()));
  // Read at once, before another call can overwrite it, and needed on success too: for an existing
  // mutex the call returns a valid handle and sets ERROR_ALREADY_EXISTS.
  const DWORD mutex_error = GetLastError();
  if (!mutex && mutex_error != ERROR_ACCESS_DENIED) {
    return win32_failure("cannot create the instance mutex", mutex_error);
  }
  // A null mutex at this point means access was denied: the name exists but cannot be opened,
  // which also counts as a running instance.
  if (!mutex || mutex_error == ERROR_ALREADY_EXISTS) {
    auto message = encode_launch_message(launch);
    if (!message) return std::unexpected(message.error());
    if (auto sent = send_to_running_instance(instance_pipe_name(id, *sid), *sid, *message); !sent) {
      return std::unexpected(sent.error());
    }
    // Success without an instance: the launch was handed over, and the local mutex handle closes
    // on return.
    return nullptr;
  }

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->mutex_ = std::move(mutex);
  instance->user_sid_ = *sid;
  instance->on_second_launch_ = std::move(on_second_launch);
  // One pipe instance for the whole run, reused for every client: creating it as the first
  // instance fails when anyone else already holds the name.
  instance->pipe_.reset(CreateNamedPipeW(
      instance_pipe_name(id, *sid).c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      static_cast<DWORD>(max_launch_message_size), static_cast<DWORD>(max_launch_message_size), 0,
      security->attributes()));
  if (!instance->pipe_) return win32_failure("cannot create the instance pipe", GetLastError());
  // Manual reset, so that once set it stays signalled for every later wait of the listener.
  instance->stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!instance->stop_) return win32_failure("cannot create an event", GetLastError());
  // Started last, when each field the thread reads is in place. The raw pointer stays valid
  // because the destructor joins the thread before any member is destroyed.
  instance->listener_ = std::thread([raw = instance.get()] { raw->listen(); });
  return instance;
}

SingleInstance::~SingleInstance() {
  // Both checks matter when `acquire` gives up halfway: the event or the thread may not exist yet.
  if (stop_) SetEvent(stop_.get());
  if (listener_.joinable()) listener_.join();
}

void SingleInstance::listen() {
  UniqueHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connected) return;
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    // The event is reused for each client, so a signal left from the previous round has to be
    // cleared.
    ResetEvent(connected.get());
    bool client = ConnectNamedPipe(pipe_.get(), &overlapped) != FALSE;
    if (!client) {
      const DWORD error = GetLastError();
      // The client connected before this call was made. It is reported as an error, but the
      // connection is ready for use.
      if (error == ERROR_PIPE_CONNECTED) {
        client = true;
      } else if (error == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        client = finish_overlapped(pipe_.get(), overlapped, stop_.get(), INFINITE, ignored) ==
                 Wait::Done;
      }
    }
    // A stop makes the wait above fail just like a broken connection, so the event itself is asked
    // which of the two it was.
    if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
    if (client) {
      try {
        serve_client();
      } catch (...) {
        // A failing callback must not end the listener.
      }
    } else {
      Sleep(50);  // connection failed; do not spin
    }
    // Needed after a dropped client as well: the one pipe instance can accept the next client only
    // once it is disconnected.
    DisconnectNamedPipe(pipe_.get());
  }
}

// Handles one connected client on the listener thread. Each early return leaves the client without
// an answer, and `listen` then disconnects it, which the sender reports as a failed hand-over.
void SingleInstance::serve_client() {
  ULONG client_process = 0;
  if (!GetNamedPipeClientProcessId(pipe_.get(), &client_process) ||
      !same_user(client_process, user_sid_)) {
    return;
  }
  UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return;
  // One byte more than allowed, so that an oversized message is seen as such.
  std::vector<std::uint8_t> buffer(max_launch_message_size + 1);
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.get();
  DWORD read = 0;
  if (!ReadFile(pipe_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return;  // includes ERROR_MORE_DATA: too long
    if (finish_overlapped(pipe_.get(), overlapped, stop_.get(), client_read_timeout_ms, read) !=
        Wait::Done) {
      return;
    }
  } else if (!GetOverlappedResult(pipe_.get(), &overlapped, &read, FALSE)) {
    return;
  }
  auto message = decode_launch_message(std::span(buffer.data(), read));
  if (!message) return;  // malformed: dropped without an answer
  // The event is still signalled from the read; left so, the wait for the write would end at once.
  ResetEvent(done.get());
  OVERLAPPED write{};
  write.hEvent = done.get();
  DWORD written = 0;
  if (!WriteFile(pipe_.get(), &accepted, 1, &written, &write) &&
      GetLastError() == ERROR_IO_PENDING) {
    finish_overlapped(pipe_.get(), write, stop_.get(), client_read_timeout_ms, written);
  }
  // Disconnecting drops what the client has not read yet: the answer could be lost and the
  // later launch would report a failed hand-over. Wait (bounded) until the client has read it
  // and closed its end, which ends this read.
  ResetEvent(done.get());
  OVERLAPPED closing{};
  closing.hEvent = done.get();
  std::uint8_t extra = 0;
  DWORD extra_read = 0;
  if (!ReadFile(pipe_.get(), &extra, 1, &extra_read, &closing) &&
      GetLastError() == ERROR_IO_PENDING) {
    finish_overlapped(pipe_.get(), closing, stop_.get(), client_read_timeout_ms, extra_read);
  }
  // Comes after the answer, so the later launch does not wait for the callback. It also runs when
  // the answer could not be delivered, since the message itself arrived whole.
  if (on_second_launch_) on_second_launch_(std::move(*message));
}

}  // namespace quorvel::win32
