// Launch at login against the real Wine registry, with HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE redirected into private keys so that the prefix's own keys stay untouched.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, which it builds on
#include <sddl.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "core/markers.h"
#include "fake_shell.h"
#include "platform/win32/launch_at_login_win32.h"
#include "shell/system.h"
#include "tray/tray_menu.h"

namespace quorvel::win32 {
namespace {

// The path contains spaces, so the command line expected in the Run value has to put quotes around
// it.
const std::filesystem::path executable = L"C:\\Program Files\\quorvel desktop\\quorvel.exe";

// A registry value as stored: type and bytes are compared together, so the same bytes under
// another type count as a difference.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

// Lays text out as a registry string: wchar_t is two bytes on Windows, so L"q.exe" gives 12 bytes
// with the terminator and 10 without. Passing false builds the unterminated strings that a
// registry can also hold.
std::vector<std::uint8_t> wide_bytes(std::wstring_view text, bool terminate = true) {
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                  reinterpret_cast<const std::uint8_t*>(text.data() + text.size()));
  if (terminate) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Gives each test an empty pair of hives. The controller reaches them through the redirected
// predefined keys, while the helpers use user_ and machine_ directly, so a test can check what the
// controller wrote without relying on its own reading.
class LaunchAtLoginRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the counter keeps the tests of one run apart:
    // the second test of process 1234 works under "1234-2".
    root_path_ = L"Software\\quorvel-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++counter_);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (root_path_ + L"\\user").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &user_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (root_path_ + L"\\machine").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &machine_, nullptr),
              ERROR_SUCCESS);
    // The redirection holds for the whole process, not just for this fixture, until TearDown lifts
    // it.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), ERROR_SUCCESS);
    controller_ = shell::make_launch_at_login(executable);
  }

  void TearDown() override {
    // The redirection has to end first: root_path_ is relative to the real HKEY_CURRENT_USER, and
    // the deletion at the end would otherwise look for it inside user_. GoogleTest calls TearDown
    // even after a fatal failure in SetUp, so this also runs when only part of the setup was done.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(user_);
    RegCloseKey(machine_);
    RegDeleteTreeW(HKEY_CURRENT_USER, root_path_.c_str());
  }

  HKEY hive(bool machine) const { return machine ? machine_ : user_; }

  // Creates a key without any value in it, parents included. Tests use it for the approval key,
  // whose mere presence decides whether switching on writes an approval record. A failed ASSERT
  // here leaves only this helper; the calling test goes on.
  void create_key(HKEY in, const wchar_t* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(in, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Stores the bytes exactly as given, with no terminator added, so malformed strings can be set
  // up too. RegSetKeyValueW creates the key when it is missing, so no create_key is needed before
  // it.
  void put(HKEY in, const wchar_t* path, DWORD type, const std::vector<std::uint8_t>& data) {
    ASSERT_EQ(RegSetKeyValueW(in, path, launch_value_name, type, data.data(),
                              static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  // Asks for the size first, then for the data. RRF_NOEXPAND returns an expandable string as
  // stored, with its %NAME% parts intact. A missing key, a missing value and any other failure all
  // come back as nothing.
  std::optional<RawValue> get(HKEY in, const wchar_t* path) const {
    RawValue value;
    DWORD size = 0;
    if (RegGetValueW(in, path, launch_value_name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                     &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.data.resize(size);
    if (RegGetValueW(in, path, launch_value_name, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     value.data.data(), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The second call reports the bytes it really delivered, which can be fewer than the size
    // announced before; leftover padding would break the comparison with an expected value.
    value.data.resize(size);
    return value;
  }

  // Opens and never creates, so the check itself cannot bring the key into being.
  bool key_exists(HKEY in, const wchar_t* path) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(in, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // Every value the controller may touch, to show that an operation changed nothing.
  std::map<std::wstring, std::optional<RawValue>> snapshot() const {
    // Absent values are kept as empty entries, so a value that appears or disappears shows as a
    // difference just like a changed one. A key created without the value does not show.
    return {{L"user run", get(user_, run_key_path)},
            {L"user approval", get(user_, approval_key_path)},
            {L"machine run", get(machine_, run_key_path)},
            {L"machine approval", get(machine_, approval_key_path)}};
  }

  // Only the path is quoted; the switch stands outside the quotes. The terminator is part of the
  // expected bytes.
  const RawValue expected_run{REG_SZ,
                              wide_bytes(L"\"C:\\Program Files\\quorvel desktop\\quorvel.exe\" "
                                         L"--autostart")};
  const RawValue approval_on{REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

  std::wstring root_path_;
  // Opened before the redirection, these handles go on naming the private keys while it is in
  // force.
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
  std::unique_ptr<shell::LaunchAtLogin> controller_;
  static inline int counter_ = 0;
};

TEST_F(LaunchAtLoginRegistry, SwitchOnWritesQuotedCommandLineAndTwelveByteApproval) {
  create_key(user_, approval_key_path);  // Windows keeps this key for every user
  ASSERT_TRUE(controller_->switch_on().has_value());
  EXPECT_EQ(get(user_, run_key_path), expected_run);
  EXPECT_EQ(get(user_, approval_key_path), approval_on);
  EXPECT_FALSE(get(machine_, run_key_path).has_value());
  EXPECT_EQ(controller_->read_state(), true);
}

// Unlike the test before, the approval key does not exist here: switching on must not create it,
// and a missing record must not count as a refusal.
TEST_F(LaunchAtLoginRegistry, SwitchOnWithoutApprovalKeyWritesOnlyTheRunValue) {
  ASSERT_TRUE(controller_->switch_on().has_value());
  EXPECT_EQ(get(user_, run_key_path), expected_run);
  EXPECT_FALSE(key_exists(user_, approval_key_path));
  EXPECT_EQ(controller_->read_state(), true);
}

// Here the approval key stays and only its value goes, which must read the same as having no key
// at all.
TEST_F(LaunchAtLoginRegistry, DeletedApprovalValueStillReadsOn) {
  create_key(user_, approval_key_path);
  ASSERT_TRUE(controller_->switch_on().has_value());
  ASSERT_EQ(RegDeleteKeyValueW(user_, approval_key_path, launch_value_name), ERROR_SUCCESS);
  EXPECT_EQ(controller_->read_state(), true);
}

TEST_F(LaunchAtLoginRegistry, DwordRunValueFailsReadingAndChangesNothing) {
  put(user_, run_key_path, REG_DWORD, {1, 0, 0, 0});
  create_key(user_, approval_key_path);
  const auto before = snapshot();
  const auto state = controller_->read_state();
  ASSERT_FALSE(state.has_value());
  // Win32 error 13 is ERROR_INVALID_DATA: a Run value that is not a string is reported as a
  // failure, not read as off.
  EXPECT_NE(state.error().message.find("(error 13)"), std::string::npos) << state.error().message;
  // What a toggle does after a failed read: read again; nothing may be written.
  EXPECT_FALSE(controller_->read_state().has_value());
  EXPECT_EQ(snapshot(), before);
}

// The old path shows that switching on replaces an existing Run value instead of keeping it, and
// the new record clears the nonzero tail 1 to 8 along with the first byte.
TEST_F(LaunchAtLoginRegistry, DisapprovedRecordReadsOffAndSwitchOnRewritesBoth) {
  put(user_, run_key_path, REG_SZ, wide_bytes(L"\"C:\\old\\quorvel.exe\" --autostart"));
  put(user_, approval_key_path, REG_BINARY, {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(controller_->read_state(), false);
  ASSERT_TRUE(controller_->switch_on().has_value());
  EXPECT_EQ(get(user_, run_key_path), expected_run);
  EXPECT_EQ(get(user_, approval_key_path), approval_on);
  EXPECT_EQ(controller_->read_state(), true);
}

TEST_F(LaunchAtLoginRegistry, SwitchOffRemovesBothRunValuesAndKeepsApprovals) {
  create_key(user_, approval_key_path);
  ASSERT_TRUE(controller_->switch_on().has_value());
  put(machine_, run_key_path, REG_SZ, wide_bytes(L"C:\\quorvel.exe"));
  put(machine_, approval_key_path, REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(controller_->switch_off().has_value());
  EXPECT_FALSE(get(user_, run_key_path).has_value());
  EXPECT_FALSE(get(machine_, run_key_path).has_value());
  EXPECT_EQ(get(user_, approval_key_path), approval_on);
  EXPECT_TRUE(get(machine_, approval_key_path).has_value());
  // The approvals still stand, yet the state is off: without a Run value in either hive they have
  // no say.
  EXPECT_EQ(controller_->read_state(), false);
  // Nothing left to remove, no key at all: still a success.
  EXPECT_TRUE(controller_->switch_off().has_value());
}

TEST_F(LaunchAtLoginRegistry, MachineValueBehindDenyAclIsIgnoredOnSwitchOffAndStaysOn) {
  ASSERT_TRUE(controller_->switch_on().has_value());
  put(machine_, run_key_path, REG_SZ, wide_bytes(L"\"C:\\quorvel.exe\" --autostart"));
  // Everyone may read the machine-wide Run key but not change it, as for a non-administrator.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The mask 0x6 joins KEY_SET_VALUE (2) and KEY_CREATE_SUB_KEY (4). The deny entry stands before
  // the entry that allows everything, so writing is refused while reading and changing the access
  // list stay possible.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(D;;0x6;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  HKEY run = nullptr;
  // Opened before the new access list applies and kept open, because the same handle puts the open
  // list back at the end.
  ASSERT_EQ(RegOpenKeyExW(machine_, run_key_path, 0, KEY_ALL_ACCESS, &run), ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeySecurity(run, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  HKEY probe = nullptr;
  // Proves that the list is in force; otherwise the expectations below would not be testing a
  // refused deletion.
  ASSERT_EQ(RegOpenKeyExW(machine_, run_key_path, 0, KEY_WRITE, &probe), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(controller_->switch_off().has_value());
  EXPECT_FALSE(get(user_, run_key_path).has_value());
  EXPECT_TRUE(get(machine_, run_key_path).has_value());
  // Switching off reports success although the machine value could not be removed, so only reading
  // the state again tells that the program still starts at login.
  EXPECT_EQ(controller_->read_state(), true);

  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  RegSetKeySecurity(run, DACL_SECURITY_INFORMATION, open);  // lets TearDown delete the tree
  RegCloseKey(run);
  LocalFree(descriptor);
  LocalFree(open);
}

// Read state over the values a registry can hold: where the Run value is, its type and text,
// and the approval records of both hives.
struct StateCase {
  // Becomes the last part of the generated test's name, so it must be unique in the table and made
  // of letters, digits and underscores.
  const char* name;
  // An empty optional means that the value is not written at all.
  std::optional<RawValue> machine_run;
  std::optional<RawValue> user_run;
  std::optional<RawValue> machine_approval;
  std::optional<RawValue> user_approval;
  std::optional<bool> expected;  // nothing: reading fails
};

// Names another program path than the one the controller was built for; the cases that expect true
// with it show that the path is not compared.
const RawValue command{REG_SZ, wide_bytes(L"\"C:\\q.exe\" --autostart")};

class ReadState : public LaunchAtLoginRegistry, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ReadState, FollowsRunValuesThenApprovals) {
  const StateCase& c = GetParam();
  if (c.machine_run) put(machine_, run_key_path, c.machine_run->type, c.machine_run->data);
  if (c.user_run) put(user_, run_key_path, c.user_run->type, c.user_run->data);
  if (c.machine_approval) {
    put(machine_, approval_key_path, c.machine_approval->type, c.machine_approval->data);
  }
  if (c.user_approval) put(user_, approval_key_path, c.user_approval->type, c.user_approval->data);
  const auto state = controller_->read_state();
  // This asks whether an answer is expected, not whether it is true: an expected false also takes
  // this branch, and only an empty optional demands a failed read.
  if (c.expected) {
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_EQ(*state, *c.expected);
  } else {
    EXPECT_FALSE(state.has_value());
  }
}

// The approval cases show that the first byte alone does not decide: a record starting with 2
// reads on when zeros follow, but off when its last byte is 1. Seven bytes of 0xFF and a four-byte
// DWORD still read on. A machine record can switch off a user value that its own record approves.
// Among the Run values, 0x00 0xD8 is a lead surrogate with no partner and three bytes are not
// whole UTF-16 units, so both fail, and a bad machine value fails despite a good user one.
INSTANTIATE_TEST_SUITE_P(
    Registry, ReadState,
    ::testing::Values(
        StateCase{"nothing", {}, {}, {}, {}, false},
        StateCase{"user_value", {}, command, {}, {}, true},
        StateCase{"machine_value_only", command, {}, {}, {}, true},
        StateCase{"expand_sz",
                  {},
                  RawValue{REG_EXPAND_SZ, wide_bytes(L"%APPDATA%\\q.exe")},
                  {},
                  {},
                  true},
        StateCase{"trailing_nuls", {}, RawValue{REG_SZ, wide_bytes(L"q\0\0", true)}, {}, {}, true},
        StateCase{"unterminated", {}, RawValue{REG_SZ, wide_bytes(L"q.exe", false)}, {}, {}, true},
        StateCase{"lone_surrogate", {}, RawValue{REG_SZ, {'q', 0, 0x00, 0xD8, 0, 0}}, {}, {}, {}},
        StateCase{"odd_length", {}, RawValue{REG_SZ, {'q', 0, 'x'}}, {}, {}, {}},
        StateCase{"binary_run_value", {}, RawValue{REG_BINARY, {1, 2}}, {}, {}, {}},
        StateCase{"machine_dword_fails_before_user",
                  RawValue{REG_DWORD, {0, 0, 0, 0}},
                  command,
                  {},
                  {},
                  {}},
        StateCase{"user_record_approved",
                  {},
                  command,
                  {},
                  RawValue{REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                  true},
        StateCase{"user_record_disabled",
                  {},
                  command,
                  {},
                  RawValue{REG_BINARY, {3, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}},
                  false},
        StateCase{"one_nonzero_last_byte",
                  {},
                  command,
                  {},
                  RawValue{REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                  false},
        StateCase{"eight_zero_bytes",
                  {},
                  command,
                  {},
                  RawValue{REG_BINARY, {0, 0, 0, 0, 0, 0, 0, 0}},
                  true},
        StateCase{"short_record_approves",
                  {},
                  command,
                  {},
                  RawValue{REG_BINARY, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                  true},
        StateCase{"record_of_any_type", {}, command, {}, RawValue{REG_DWORD, {3, 0, 0, 0}}, true},
        StateCase{"machine_record_disables_user_value",
                  {},
                  command,
                  RawValue{REG_BINARY, {3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
                  RawValue{REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// The tray's first-start default and its toggle, driven through the shared tray code against
// this registry: the first start switches on once, the item follows the state read back, and a
// later start writes nothing.
TEST_F(LaunchAtLoginRegistry, TrayFirstStartDefaultAndToggle) {
  create_key(user_, approval_key_path);
  const shell::PlatformSystemFacts platform;
  const auto data_directory = application_data_directory(platform);
  ASSERT_TRUE(data_directory.has_value());
  std::error_code ignored;
  // The redirection covers the registry but not files, so a marker left by an earlier run would
  // make this look like a later start. A marker that is not there is no error.
  std::filesystem::remove(*data_directory / std::string(markers::launch_at_login_initialized),
                          ignored);
  const LaunchAtLoginFactory registry = [] { return shell::make_launch_at_login(executable); };

  {
    quorvel::testing::FakeApp app;
    // Points the fake system at the real data root, so that the tray code keeps its marker in the
    // directory that was cleared above and is checked below.
    app.system.data_root = platform.user_data_root();
    ASSERT_TRUE(build_tray(app.context, AddTaskShortcut::Registered, registry).has_value());
    EXPECT_EQ(get(user_, run_key_path), expected_run);
    EXPECT_EQ(get(user_, approval_key_path), approval_on);
    EXPECT_TRUE(std::filesystem::exists(*data_directory /
                                        std::string(markers::launch_at_login_initialized)));
    const auto item = app.tray.item("launch-at-login");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->enabled);
    EXPECT_TRUE(item->checked);

    // The item fetched before the click is looked at again afterwards, so the toggle has to update
    // that same item, not put a new one in its place.
    app.tray.activate("launch-at-login");
    EXPECT_FALSE(get(user_, run_key_path).has_value());
    EXPECT_FALSE(item->checked);
  }

  // A second start: the marker is there, nothing is written and the item shows the state.
  const auto before = snapshot();
  quorvel::testing::FakeApp second;
  second.system.data_root = platform.user_data_root();
  ASSERT_TRUE(build_tray(second.context, AddTaskShortcut::Registered, registry).has_value());
  EXPECT_EQ(snapshot(), before);
  const auto item = second.tray.item("launch-at-login");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->checked);
}

}  // namespace
}  // namespace quorvel::win32
