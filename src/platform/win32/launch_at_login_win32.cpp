// The registry steps run in the documented order with the documented access rights; every
// key is opened and closed within one operation. HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are
// used through their predefined handles so that RegOverridePredefKey can redirect them.
#include "platform/win32/launch_at_login_win32.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win32/error_win32.h"
#include "platform/win32/handles.h"
#include "platform/win32/text_win32.h"
#include "shell/system.h"

namespace quorvel::win32 {
namespace {

enum class Hive { CurrentUser, LocalMachine };
// Create makes the key when it is not there; Fail leaves the registry as it is and reports the
// missing key.
enum class Missing { Create, Fail };

HKEY root_of(Hive hive) {
  return hive == Hive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

std::string key_name(Hive hive, const wchar_t* path) {
  std::string name = hive == Hive::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  name += utf16_to_utf8(path).value_or("?");
  return name;
}

bool is_missing(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// Keeps the raw status beside the key, so that callers can tell a missing key from a failed open
// before they build an error.
struct OpenedKey {
  LSTATUS status = ERROR_SUCCESS;
  UniqueKey key;
};

OpenedKey open_key(Hive hive, const wchar_t* path, REGSAM access, Missing missing) {
  OpenedKey opened;
  if (missing == Missing::Create) {
    opened.status = RegCreateKeyExW(root_of(hive), path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    access, nullptr, opened.key.receive(), nullptr);
  } else {
    opened.status = RegOpenKeyExW(root_of(hive), path, 0, access, opened.key.receive());
  }
  return opened;
}

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// The value, nothing when it does not exist, or the failure's code.
std::expected<std::optional<RegistryValue>, LSTATUS> query_value(HKEY key) {
  RegistryValue value;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, launch_value_name, nullptr, &value.type, nullptr, &size);
  // The value can grow between the two calls; ask again while it does.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (is_missing(status)) return std::nullopt;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::unexpected(status);
    value.data.resize(size);
    status = RegQueryValueExW(key, launch_value_name, nullptr, &value.type,
                              value.data.empty() ? nullptr : value.data.data(), &size);
    if (status == ERROR_SUCCESS) {
      // Cuts the buffer to the bytes read. The minimum covers a value that was empty at first and
      // then grew: a call with a null buffer succeeds and may set size to 10, though no byte was
      // read, and the data stays empty.
      value.data.resize(std::min<std::size_t>(size, value.data.size()));
      return value;
    }
  }
  return std::unexpected(status);
}

// Step 1 and 2 of reading: is there a usable Run value in this hive?
Result<bool> run_value_present(Hive hive) {
  OpenedKey run = open_key(hive, run_key_path, KEY_READ, Missing::Fail);
  if (is_missing(run.status)) return false;
  const std::string where = key_name(hive, run_key_path);
  if (run.status != ERROR_SUCCESS) return win32_failure("cannot open " + where, run.status);
  auto value = query_value(run.key.get());
  if (!value) return win32_failure("cannot read quorvel in " + where, value.error());
  if (!value->has_value()) return false;
  const RegistryValue& found = **value;
  // Another type is an error rather than false, so a damaged entry is not reported as switched
  // off.
  if (found.type != REG_SZ && found.type != REG_EXPAND_SZ) {
    return win32_failure(
        "quorvel in " + where + " is not a string (type " + std::to_string(found.type) + ")",
        ERROR_INVALID_DATA);
  }
  if (found.data.size() % 2 != 0) {
    return win32_failure("quorvel in " + where + " is not UTF-16 text", ERROR_INVALID_DATA);
  }
  // The bytes go into a wstring, whose storage is aligned for wchar_t. Registry strings may end
  // with no null, one or several, so trailing ones are dropped before the check.
  std::wstring text(found.data.size() / 2, L'\0');
  std::copy(found.data.begin(), found.data.end(), reinterpret_cast<std::uint8_t*>(text.data()));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // The converted text is not kept: the value counts as present whatever command it holds.
  if (!utf16_to_utf8(text)) {
    return win32_failure("quorvel in " + where + " is not valid UTF-16 text", ERROR_INVALID_DATA);
  }
  return true;
}

// Steps 3 and 4 of reading: does the approval record in this hive allow the entry?
Result<bool> approved(Hive hive) {
  // Approval is the default: a missing key or a missing value allows the entry, and only a record
  // can refuse it.
  OpenedKey approval = open_key(hive, approval_key_path, KEY_READ, Missing::Fail);
  if (is_missing(approval.status)) return true;
  const std::string where = key_name(hive, approval_key_path);
  if (approval.status != ERROR_SUCCESS) {
    return win32_failure("cannot open " + where, approval.status);
  }
  auto value = query_value(approval.key.get());
  if (!value) return win32_failure("cannot read quorvel in " + where, value.error());
  if (!value->has_value()) return true;
  return approval_record_approves((*value)->data);
}

enum class AccessDenied { Ignore, Fail };

// Deleting what is not there succeeds, so switching off twice is no error. Access can be denied at
// the open or at the delete, and `denied` decides in both places.
Status delete_run_value(Hive hive, AccessDenied denied) {
  const std::string where = key_name(hive, run_key_path);
  OpenedKey run = open_key(hive, run_key_path, KEY_WRITE, Missing::Fail);
  if (is_missing(run.status)) return {};
  if (run.status == ERROR_ACCESS_DENIED && denied == AccessDenied::Ignore) return {};
  if (run.status != ERROR_SUCCESS) return win32_failure("cannot open " + where, run.status);
  const LSTATUS status = RegDeleteValueW(run.key.get(), launch_value_name);
  if (status == ERROR_SUCCESS || is_missing(status)) return {};
  if (status == ERROR_ACCESS_DENIED && denied == AccessDenied::Ignore) return {};
  return win32_failure("cannot delete quorvel in " + where, status);
}

class RegistryLaunchAtLogin final : public shell::LaunchAtLogin {
 public:
  explicit RegistryLaunchAtLogin(std::wstring command_line)
      : command_line_(std::move(command_line)) {}

  Status switch_on() override {
    {
      // The inner scope closes the Run key before the approval key is opened.
      const std::string where = key_name(Hive::CurrentUser, run_key_path);
      OpenedKey run =
          open_key(Hive::CurrentUser, run_key_path, KEY_READ | KEY_WRITE, Missing::Create);
      if (run.status != ERROR_SUCCESS) return win32_failure("cannot open " + where, run.status);
      // REG_SZ data is counted in bytes with its terminating null: 30 characters give (30 + 1) * 2
      // = 62.
      const auto bytes = static_cast<DWORD>((command_line_.size() + 1) * sizeof(wchar_t));
      const LSTATUS status =
          RegSetValueExW(run.key.get(), launch_value_name, 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(command_line_.c_str()), bytes);
      if (status != ERROR_SUCCESS) return win32_failure("cannot write quorvel in " + where, status);
    }
    const std::string where = key_name(Hive::CurrentUser, approval_key_path);
    // The key is not created when missing: without it there is no record to refuse the entry,
    // which is how approved reads it.
    OpenedKey approval = open_key(Hive::CurrentUser, approval_key_path, KEY_WRITE, Missing::Fail);
    if (is_missing(approval.status)) return {};
    if (approval.status != ERROR_SUCCESS) {
      return win32_failure("cannot open " + where, approval.status);
    }
    // Replaces a record that refused the entry; the last 8 bytes of the new one are zero, so
    // approval_record_approves accepts it.
    const LSTATUS status = RegSetValueExW(approval.key.get(), launch_value_name, 0, REG_BINARY,
                                          approval_record_on, sizeof approval_record_on);
    if (status != ERROR_SUCCESS) return win32_failure("cannot write quorvel in " + where, status);
    return {};
  }

  Status switch_off() override {
    // A machine-wide entry needs administrator rights to remove; without them it stays.
    if (auto machine = delete_run_value(Hive::LocalMachine, AccessDenied::Ignore); !machine) {
      // A failure other than denied access stops here, with the user's own value still in place.
      return machine;
    }
    // The user is expected to have write access to this hive, so a denial is reported. Approval
    // records stay; with no Run value in either hive, read_state does not look at them.
    return delete_run_value(Hive::CurrentUser, AccessDenied::Fail);
  }

  Result<bool> read_state() override {
    auto machine = run_value_present(Hive::LocalMachine);
    if (!machine) return std::unexpected(machine.error());
    // A Run value in one hive is enough, so the user's is read only when the machine has none.
    if (!*machine) {
      auto user = run_value_present(Hive::CurrentUser);
      if (!user) return std::unexpected(user.error());
      if (!*user) return false;
    }
    // Both hives must approve, whichever one holds the Run value; the first refusal decides.
    auto machine_approved = approved(Hive::LocalMachine);
    if (!machine_approved) return std::unexpected(machine_approved.error());
    if (!*machine_approved) return false;
    return approved(Hive::CurrentUser);
  }

 private:
  std::wstring command_line_;
};

}  // namespace

// The quotes keep a path with spaces in one piece: C:\My Apps\a.exe becomes "C:\My Apps\a.exe"
// --autostart.
std::wstring launch_command_line(const std::filesystem::path& executable) {
  return L"\"" + executable.wstring() + L"\" --autostart";
}

bool approval_record_approves(std::span<const std::uint8_t> record) {
  // approval_record_on has 12 bytes, so its bytes 4 to 11 are tested, and they are all zero. One
  // nonzero byte among them would mean a refusal; bytes 0 to 3 are not looked at. An empty record
  // is approved.
  if (record.size() < 8) return true;
  const auto last = record.last(8);
  return std::all_of(last.begin(), last.end(), [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace quorvel::win32

namespace quorvel::shell {

// The command line is fixed here, so another executable path needs a new object and its switch_on.
std::unique_ptr<LaunchAtLogin> make_launch_at_login(const std::filesystem::path& executable) {
  return std::make_unique<win32::RegistryLaunchAtLogin>(win32::launch_command_line(executable));
}

}  // namespace quorvel::shell
