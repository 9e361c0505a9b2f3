// Owners for the native handles the Windows adapters open; each closes its handle once.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>

namespace quorvel::win32 {

// A kernel object handle (file, process, event, mutex, pipe). Both null and
// INVALID_HANDLE_VALUE count as empty, since APIs use either for "no handle".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// An open registry key; closed with RegCloseKey.
class UniqueKey {
 public:
  UniqueKey() = default;
  UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  UniqueKey& operator=(UniqueKey&& other) noexcept {
    if (this != &other) {
      reset();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() { reset(); }

  HKEY get() const { return key_; }
  // For the out-parameter of RegCreateKeyExW / RegOpenKeyExW.
  HKEY* receive() {
    reset();
    return &key_;
  }
  explicit operator bool() const { return key_ != nullptr; }
  // Closes now and reports RegCloseKey's result.
  LSTATUS close() {
    LSTATUS status = key_ ? RegCloseKey(key_) : ERROR_SUCCESS;
    key_ = nullptr;
    return status;
  }
  void reset() { close(); }

 private:
  HKEY key_ = nullptr;
};

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

struct CoTaskMemDeleter {
  void operator()(void* memory) const;  // CoTaskMemFree, defined where ole32 is linked
};
template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

// A window; destroyed with DestroyWindow on the thread that owns it.
struct WindowDeleter {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

}  // namespace quorvel::win32
