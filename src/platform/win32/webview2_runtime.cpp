/*
 * Loads the WebView2 loader DLL, asks it which runtime is installed and has it create the browser
 * environment with options that register one custom scheme. The load step resolves two entry
 * points, and the version query and environment creation call through them, so the module has to
 * stay loaded for as long as they are used. The options and the scheme registration are
 * hand-written COM objects with fixed values; strings and arrays they return are in task memory,
 * which the receiver frees. The free functions compare dotted versions and build the user data
 * path.
 */
#include "platform/win32/webview2_runtime.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "platform/win32/error_win32.h"
#include "platform/win32/handles.h"
#include "platform/win32/text_win32.h"
#include "platform/win32/webview2_binding.h"
#include "webshell/web_content.h"

namespace quorvel::win32 {
namespace {

// Reads the dotted numbers before the first space: "120.0.2210.55 beta" gives {120, 0, 2210, 55}.
// Gives nullopt for empty text, an empty part, a stray character or a number too large for
// unsigned long.
std::optional<std::vector<unsigned long>> version_numbers(std::string_view text) {
  text = text.substr(0, text.find(' '));
  std::vector<unsigned long> numbers;
  while (true) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    numbers.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) break;
    if (text.front() != '.') return std::nullopt;
    // After a dot the loop must read another number, so "120." fails at the next from_chars
    // instead of passing as {120}.
    text.remove_prefix(1);
  }
  return numbers;
}

// The result must come from CoTaskMemAlloc because COM receivers free returned strings with
// CoTaskMemFree. The extra element holds the terminator, which a string_view does not promise to
// have.
LPWSTR copy_to_task_memory(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

HRESULT give_string(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = copy_to_task_memory(text);
  // Empty text still allocates one character for the terminator, so a null result means that the
  // allocation failed and nothing else.
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Reference counting shared by the option objects below.
template <class Self>
class RefCounted {
 public:
  ULONG add_ref() { return ++references_; }
  ULONG release(Self* self) {
    // The count is kept in a local because deleting self destroys references_ with it. Self is the
    // final class, so the delete needs no virtual destructor in the COM interfaces.
    const ULONG left = --references_;
    if (left == 0) delete self;
    return left;
  }

 private:
  // Starts at one for the reference the creator holds; the creator therefore takes the new object
  // with adopt, as a further AddRef would leak it.
  std::atomic<ULONG> references_{1};
};

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration,
                                 RefCounted<SchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(this); }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return give_string(name_, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  // The setters answer E_NOTIMPL because the values are fixed in the getters.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // No other origin may request the scheme: a service page never reaches the assets.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted<EnvironmentOptions> {
 public:
  EnvironmentOptions() {
    scheme_ = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
        new SchemeRegistration(utf8_to_utf16(webshell::embedded_scheme).value_or(std::wstring())));
    target_version_ = utf8_to_utf16(minimum_runtime_version).value_or(std::wstring());
  }
  // Each interface is a separate base with its own pointer, so the cast has to match the id asked
  // for. IUnknown goes through the same base each time, since COM compares IUnknown pointers to
  // tell whether two interfaces belong to one object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (id == __uuidof(IUnknown) || id == __uuidof(ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (id == __uuidof(ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    add_ref();
    return S_OK;
  }
  // One override serves both interface bases, so references taken through either count on the same
  // counter.
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(this); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give_string(L"", value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_string(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give_string(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    // An array of one pointer, in task memory because the receiver frees it. The outputs are
    // written only once the allocation has succeeded.
    auto** array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    array[0] = scheme_.get();
    // The receiver releases each entry, so the array carries its own reference besides the one
    // scheme_ keeps.
    array[0]->AddRef();
    *count = 1;
    *registrations = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  ComPtr<ICoreWebView2CustomSchemeRegistration> scheme_;
  std::wstring target_version_;
};

// Most failures of the loader are Win32 errors wrapped in an HRESULT.
DWORD error_code_of(HRESULT result) {
  // 0x80070002 carries the Win32 facility and becomes 2, the plain "file not found" code;
  // 0x80004005 does not and is passed on whole.
  return HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                    : static_cast<DWORD>(result);
}

}  // namespace

bool runtime_version_at_least(std::string_view version, std::string_view minimum) {
  const auto have = version_numbers(version);
  const auto need = version_numbers(minimum);
  if (!have || !need) return false;
  for (std::size_t i = 0; i < std::max(have->size(), need->size()); ++i) {
    const unsigned long a = i < have->size() ? (*have)[i] : 0;
    const unsigned long b = i < need->size() ? (*need)[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

Result<RuntimeLoader> RuntimeLoader::load(const std::filesystem::path& directory) {
  const std::filesystem::path dll = directory / loader_dll_name;
  RuntimeLoader loader;
  // With this flag the DLL's own dependencies are looked up from its directory, not the program's;
  // it calls for an absolute path.
  loader.module_ = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader.module_ == nullptr)
    return win32_failure("cannot load " + dll.filename().string(), GetLastError());
  // From here on a return on failure also unloads the module, through the destructor of the local
  // loader.
  loader.create_ = reinterpret_cast<CreateFunction>(reinterpret_cast<void*>(
      GetProcAddress(loader.module_, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version_ = reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(
      GetProcAddress(loader.module_, "GetAvailableCoreWebView2BrowserVersionString")));
  if (loader.create_ == nullptr || loader.version_ == nullptr)
    return win32_failure("WebView2Loader.dll lacks its entry points", GetLastError());
  return loader;
}

// Clearing the source's module_ leaves one owner, so FreeLibrary runs once. The moved-from loader
// still holds the function pointers but no longer keeps their module loaded, so it must not be
// used.
RuntimeLoader::RuntimeLoader(RuntimeLoader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(other.create_),
      version_(other.version_) {}

RuntimeLoader::~RuntimeLoader() {
  if (module_ != nullptr) FreeLibrary(module_);
}

Result<std::string> RuntimeLoader::installed_version() const {
  LPWSTR raw = nullptr;
  const HRESULT result = version_(nullptr, &raw);
  // Takes ownership before the checks, so the string is freed on every way out.
  CoTaskMemPtr<wchar_t> owned(raw);
  if (FAILED(result) || raw == nullptr) {
    return win32_failure("no Microsoft Edge WebView2 Runtime is installed",
                         FAILED(result) ? error_code_of(result) : ERROR_FILE_NOT_FOUND);
  }
  auto version = utf16_to_utf8(raw);
  if (!version) return fail("the WebView2 runtime version is not valid text");
  return *version;
}

// A failure to start is returned as the status; the outcome of a start that was accepted arrives
// later through `done`. The handler holds its own copy of `done`, so the caller's may go away
// meanwhile.
Status RuntimeLoader::create_environment(
    const std::filesystem::path& user_data_folder, ComPtr<ICoreWebView2EnvironmentOptions> options,
    std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) const {
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [done](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(result) || environment == nullptr)
          done(win32_failure("cannot start the WebView2 runtime", error_code_of(result)));
        else
          done(ComPtr<ICoreWebView2Environment>(environment));
        return S_OK;
      });
  // The null first argument selects the installed runtime instead of a fixed browser folder.
  const HRESULT result = create_(nullptr, user_data_folder.c_str(), options.get(), handler.get());
  if (FAILED(result))
    return win32_failure("cannot start the WebView2 runtime", error_code_of(result));
  return {};
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

// Only builds the path, local app data, then the identifier, then WebView2, and creates no folder;
// nullopt when Windows cannot name the local app data folder.
std::optional<std::filesystem::path> webview_user_data_folder(std::wstring_view identifier) {
  PWSTR raw = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  // SHGetKnownFolderPath wants its buffer freed even when it fails, so ownership is taken before
  // the result is looked at.
  CoTaskMemPtr<wchar_t> owned(raw);
  if (FAILED(result) || raw == nullptr) return std::nullopt;
  return std::filesystem::path(raw) / identifier / L"WebView2";
}

}  // namespace quorvel::win32
