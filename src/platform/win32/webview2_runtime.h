// The WebView2 runtime as the application reaches it: the SDK's loader DLL beside the
// executable (loaded at run time, so that a missing runtime is a message and not a failed
// start), the installed runtime's version, the environment options and the shared environment.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/com_win32.h"
#include "platform/win32/webview2_sdk.h"
#include "shell/error.h"

namespace quorvel::win32 {

inline constexpr wchar_t loader_dll_name[] = L"WebView2Loader.dll";
// The oldest runtime with every interface the shell uses (custom scheme registration on the
// environment options came last).
inline constexpr std::string_view minimum_runtime_version = "110.0.1587.40";
inline constexpr std::string_view runtime_download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// Numeric comparison of dotted versions ("120.0.2210.91", possibly followed by a space and a
// channel name); text that is no such version is never at least anything.
bool runtime_version_at_least(std::string_view version, std::string_view minimum);

class RuntimeLoader {
 public:
  // Loads the loader DLL from `directory` (the executable's own folder) by full path.
  static Result<RuntimeLoader> load(const std::filesystem::path& directory);
  RuntimeLoader(RuntimeLoader&& other) noexcept;
  RuntimeLoader& operator=(RuntimeLoader&&) = delete;
  ~RuntimeLoader();

  // The version of the installed runtime, or an error when none is installed.
  Result<std::string> installed_version() const;
  // Starts creating the environment; `done` runs on this thread's message loop.
  Status create_environment(
      const std::filesystem::path& user_data_folder,
      ComPtr<ICoreWebView2EnvironmentOptions> options,
      std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) const;

 private:
  RuntimeLoader() = default;
  using CreateFunction =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  HMODULE module_ = nullptr;
  CreateFunction create_ = nullptr;
  VersionFunction version_ = nullptr;
};

// The environment options of the application: the embedded scheme registered (secure, with an
// authority, reachable from no other origin) and the oldest runtime the shell works with.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

// Where WebView2 keeps its profile: the user's local application data folder joined with the
// identifier and "WebView2", never beside the executable.
std::optional<std::filesystem::path> webview_user_data_folder(std::wstring_view identifier);

}  // namespace quorvel::win32
