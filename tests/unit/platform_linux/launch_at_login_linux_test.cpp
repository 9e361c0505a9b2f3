// The XDG autostart entry behind launch at login, exercised in temporary XDG folders.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/launch_at_login_linux.h"
#include "shell/system.h"

namespace quorvel::linux_system {
namespace {

namespace fs = std::filesystem;
using shell::make_launch_at_login;

// The file name that both entry paths below end in. It has to match the one the controller itself
// uses, or the tests would look at a file nobody writes.
constexpr const char* entry_name = "com.quorvel.desktop.desktop";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes missing parent folders and replaces earlier content, so a test may place an entry before
// anything else exists.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// "on", "off" or "error: ..." so that a failed read shows its text.
std::string describe(const Result<bool>& state) {
  if (!state) return "error: " + state.error().message;
  return *state ? "on" : "off";
}

// A set, since directory iteration has no fixed order. The folder must exist: the iterator throws
// otherwise.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename());
  return names;
}

// Points XDG_CONFIG_HOME and XDG_CONFIG_DIRS at fresh temporary folders and puts the
// previous values back afterwards.
class XdgFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, which needs a writable array and not a string
    // literal.
    char pattern[] = "/tmp/quorvel-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    user_ = root_ / "config";
    system_ = root_ / "xdg";
    // All three are saved before the first setenv, or the temporary values would be saved instead.
    // HOME is included although SetUp leaves it alone, because one test changes it.
    remember("XDG_CONFIG_HOME");
    remember("XDG_CONFIG_DIRS");
    remember("HOME");
    ::setenv("XDG_CONFIG_HOME", user_.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", system_.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset before is unset again instead of being left empty.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // The text is copied because a later setenv may invalidate the pointer getenv returned.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  fs::path user_entry() const { return user_ / "autostart" / entry_name; }
  fs::path system_entry() const { return system_ / "autostart" / entry_name; }

  fs::path root_, user_, system_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- Exec quoting -------------------------------------------------------------------

struct ExecCase {
  const char* name;
  std::string path;
  std::string exec_value;  // as it stands in the file after "Exec="
};

class ExecQuoting : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecQuoting, QuotesEscapesAndReadsBack) {
  const ExecCase& c = GetParam();
  auto value = desktop_exec_value(c.path);
  ASSERT_TRUE(value.has_value()) << value.error().message;
  // The exact text is pinned as well as the round trip below, since the desktop session reads the
  // entry too, with a parser of its own.
  EXPECT_EQ(*value, c.exec_value);
  auto arguments = parse_desktop_exec_value(*value);
  ASSERT_TRUE(arguments.has_value()) << arguments.error().message;
  EXPECT_EQ(*arguments, (std::vector<std::string>{c.path, "--autostart"}));
}

// In the last case the quote, dollar, backquote and backslash each gain a backslash from quoting,
// and string escaping doubles every backslash: a quote ends with two in front, a backslash becomes
// four. The percent sign is doubled. A line break is untouched by quoting and gets its one
// backslash, as \n, from string escaping.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuoting,
    ::testing::Values(
        ExecCase{"plain", "/usr/bin/quorvel", R"("/usr/bin/quorvel" --autostart)"},
        ExecCase{"spaces", "/opt/my apps/quorvel desktop",
                 R"("/opt/my apps/quorvel desktop" --autostart)"},
        // Exec quoting gives \" and the string escaping then doubles the backslash.
        ExecCase{"double_quote", "/opt/a\"b/quorvel", R"("/opt/a\\"b/quorvel" --autostart)"},
        ExecCase{"dollar", "/opt/$HOME/quorvel", R"("/opt/\\$HOME/quorvel" --autostart)"},
        ExecCase{"backquote", "/opt/`id`/quorvel", R"("/opt/\\`id\\`/quorvel" --autostart)"},
        ExecCase{"backslash", "/opt/a\\b/quorvel", R"("/opt/a\\\\b/quorvel" --autostart)"},
        ExecCase{"percent", "/opt/100%/quorvel", R"("/opt/100%%/quorvel" --autostart)"},
        ExecCase{"single_quote_and_shell_chars", "/opt/it's;&|<>*?#()~/q",
                 R"("/opt/it's;&|<>*?#()~/q" --autostart)"},
        ExecCase{"non_ascii", "/home/người dùng/アプリ/quorvel",
                 R"("/home/người dùng/アプリ/quorvel" --autostart)"},
        ExecCase{"newline_and_tab", "/opt/a\nb\tc/quorvel",
                 R"("/opt/a\nb\tc/quorvel" --autostart)"},
        ExecCase{"everything", "/x \"$`\\%", R"("/x \\"\\$\\`\\\\%%" --autostart)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecQuoting, RejectsPathsADesktopFileCannotHold) {
  EXPECT_FALSE(desktop_exec_value("").has_value());
  EXPECT_FALSE(desktop_exec_value("/opt/\xff\xfe/quorvel").has_value());
  // A control character with no string escape, unlike the newline and tab accepted above. The
  // literal is split so that b is not read as a further hex digit.
  EXPECT_FALSE(desktop_exec_value(std::string("/opt/a\x01"
                                              "b/quorvel"))
                   .has_value());
}

// ---- switching on ---------------------------------------------------------------------

TEST_F(XdgFolders, SwitchOnWritesTheEntryAtomicallyAndTouchesNothingElse) {
  write_file(user_ / "autostart" / "other.desktop", "[Desktop Entry]\nExec=other\n");
  const fs::path executable = "/opt/quorvel desk/bin/quorvel";
  auto controller = make_launch_at_login(executable);
  ASSERT_NE(controller, nullptr);
  ASSERT_TRUE(controller->switch_on().has_value());
  // The whole file is compared, so an added, lost or reordered key fails. The space in the path
  // shows why the command stands in quotes.
  EXPECT_EQ(read_file(user_entry()),
            "[Desktop Entry]\nType=Application\nName=quorvel\n"
            "Exec=\"/opt/quorvel desk/bin/quorvel\" --autostart\n"
            "X-GNOME-Autostart-enabled=true\n");
  // No temporary file is left behind, and the neighbour is unchanged.
  EXPECT_EQ(names_in(user_ / "autostart"), (std::set<std::string>{"other.desktop", entry_name}));
  EXPECT_EQ(read_file(user_ / "autostart" / "other.desktop"), "[Desktop Entry]\nExec=other\n");
  EXPECT_EQ(fs::status(user_entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_FALSE(fs::exists(system_ / "autostart"));
  auto state = controller->read_state();
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_TRUE(*state);
}

TEST_F(XdgFolders, SwitchOnReplacesADisabledEntry) {
  write_file(user_entry(), "[Desktop Entry]\nExec=/old/path --autostart\nHidden=true\n");
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  ASSERT_EQ(describe(controller->read_state()), "off");
  ASSERT_TRUE(controller->switch_on().has_value());
  EXPECT_NE(read_file(user_entry()).find("Exec=\"/usr/bin/quorvel\" --autostart\n"),
            std::string::npos);
  EXPECT_EQ(describe(controller->read_state()), "on");
}

TEST_F(XdgFolders, DefaultsToHomeConfigWhenConfigHomeIsUnsetOrRelative) {
  ::setenv("HOME", root_.c_str(), 1);
  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // compile here. Null stands for an unset variable.
  for (const char* config_home : {static_cast<const char*>(nullptr), "relative/config"}) {
    if (config_home) {
      ::setenv("XDG_CONFIG_HOME", config_home, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    // Made anew in each round, after the variable has its value, so the result does not depend on
    // when the controller reads the environment.
    auto controller = make_launch_at_login("/usr/bin/quorvel");
    ASSERT_TRUE(controller->switch_on().has_value());
    EXPECT_TRUE(fs::exists(root_ / ".config" / "autostart" / entry_name));
    // Clears the entry before the next round, where a leftover would satisfy the exists check
    // without any write.
    ASSERT_TRUE(controller->switch_off().has_value());
    EXPECT_FALSE(fs::exists(root_ / ".config" / "autostart" / entry_name));
  }
}

TEST_F(XdgFolders, SwitchOnFailsCleanlyWhenTheFolderCannotBeMade) {
  // A regular file where a folder is needed stops even root.
  write_file(root_ / "blocker", "");
  ::setenv("XDG_CONFIG_HOME", (root_ / "blocker" / "config").c_str(), 1);
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  auto result = controller->switch_on();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("blocker"), std::string::npos) << result.error().message;
}

TEST(LaunchAtLoginFactory, NoControllerWithoutAnExecutablePath) {
  // An empty path gives a null pointer and not a controller that fails later, so callers have to
  // test the result.
  EXPECT_EQ(make_launch_at_login(""), nullptr);
}

// ---- reading the state ------------------------------------------------------------------

constexpr const char* valid_entry =
    "[Desktop Entry]\nType=Application\nName=quorvel\nExec=\"/usr/bin/quorvel\" --autostart\n";

struct StateCase {
  const char* name;
  // No value leaves the file out altogether, while an empty string, as in empty_file, writes a
  // file of no bytes.
  std::optional<std::string> system_entry;
  std::optional<std::string> user_entry;
  std::optional<bool> state;  // nothing: the read is an error
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the fixture's.
class ReadState : public XdgFolders, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ReadState, FollowsPresenceApprovalAndValidity) {
  const StateCase& c = GetParam();
  if (c.system_entry) write_file(system_entry(), *c.system_entry);
  if (c.user_entry) write_file(user_entry(), *c.user_entry);
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  auto state = controller->read_state();
  if (c.state) {
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_EQ(*state, *c.state);
  } else {
    // The streamed text is evaluated on failure alone, and then state does hold a value, so
    // reading *state here is valid.
    ASSERT_FALSE(state.has_value()) << "read " << *state;
    EXPECT_FALSE(state.error().message.empty());
  }
}

// Appends to the main group, as valid_entry ends in a line break and opens no other group. A
// header in extra starts a new one.
std::string with(const std::string& extra) { return std::string(valid_entry) + extra; }

// A hidden entry in either folder makes the state off, even beside a valid one in the other, and a
// malformed system entry is an error even beside a valid user entry. So neither file may be
// skipped just because the other looks fine. In bad_escape_in_quotes the file holds two
// backslashes before x; the string escapes leave one, and the quoting rules reject that pair. In
// overlong_utf8, c0 af is an overlong form of the slash and therefore not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReadState,
    ::testing::Values(
        StateCase{"none", std::nullopt, std::nullopt, false},
        StateCase{"user_only", std::nullopt, valid_entry, true},
        StateCase{"system_only", valid_entry, std::nullopt, true},
        StateCase{"user_hidden", std::nullopt, with("Hidden=true\n"), false},
        StateCase{"user_gnome_disabled", std::nullopt, with("X-GNOME-Autostart-enabled=false\n"),
                  false},
        StateCase{"user_gnome_enabled", std::nullopt, with("X-GNOME-Autostart-enabled=true\n"),
                  true},
        StateCase{"user_hidden_false", std::nullopt, with("Hidden=false\n"), true},
        // A user entry that only hides the system one needs no Exec.
        StateCase{"system_on_user_hides", valid_entry, "[Desktop Entry]\nHidden=true\n", false},
        StateCase{"system_hidden_user_on", with("Hidden=true\n"), valid_entry, false},
        StateCase{"flags_in_other_group_ignored", std::nullopt,
                  with("[Desktop Action x]\nHidden=true\nExec=x\n"), true},
        StateCase{
            "comments_blank_lines_crlf", std::nullopt,
            "# made by hand\r\n\r\n[Desktop Entry]\r\nExec = /usr/bin/quorvel --autostart\r\n",
            true},
        StateCase{"no_group", std::nullopt, "Exec=/usr/bin/quorvel\n", std::nullopt},
        StateCase{"other_group_first", std::nullopt, "[Other]\nA=b\n[Desktop Entry]\nExec=q\n",
                  std::nullopt},
        StateCase{"empty_file", std::nullopt, "", std::nullopt},
        StateCase{"binary_garbage", std::nullopt, std::string("\x00\x01\x02", 3), std::nullopt},
        StateCase{"invalid_utf8", std::nullopt, with("Name[vi]=\xc3\x28\n"), std::nullopt},
        StateCase{"overlong_utf8", std::nullopt, with("Comment=\xc0\xaf\n"), std::nullopt},
        StateCase{"no_exec", std::nullopt, "[Desktop Entry]\nType=Application\n", std::nullopt},
        StateCase{"unterminated_quote", std::nullopt,
                  "[Desktop Entry]\nExec=\"/usr/bin/quorvel --autostart\n", std::nullopt},
        StateCase{"bad_escape_in_quotes", std::nullopt,
                  "[Desktop Entry]\nExec=\"/usr/bin/q\\\\x\" --autostart\n", std::nullopt},
        StateCase{"empty_exec", std::nullopt, "[Desktop Entry]\nExec=\n", std::nullopt},
        StateCase{"line_without_equals", std::nullopt, with("garbage line\n"), std::nullopt},
        StateCase{"broken_group_header", std::nullopt, with("[Desktop Action\n"), std::nullopt},
        StateCase{"malformed_system_entry", "[Desktop Entry\n", valid_entry, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgFolders, FirstSystemFolderHoldingTheEntryDecides) {
  const fs::path second = root_ / "xdg2";
  ::setenv("XDG_CONFIG_DIRS", (system_.string() + ":relative:" + second.string()).c_str(), 1);
  // The first folder has no entry yet and the relative element must not disturb the search, so the
  // hidden entry in the second folder decides.
  write_file(second / "autostart" / entry_name, with("Hidden=true\n"));
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  EXPECT_EQ(describe(controller->read_state()), "off");
  // The second folder still holds the hidden entry; the first one in the list now overrides it.
  // The same controller sees the change, so the state has to come from disk at each read.
  write_file(system_entry(), valid_entry);
  EXPECT_EQ(describe(controller->read_state()), "on");
}

TEST_F(XdgFolders, UnreadableEntryIsAnError) {
  // A folder in the entry's place cannot be read as a file, whoever we are.
  fs::create_directories(user_entry());
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  EXPECT_FALSE(controller->read_state().has_value());
}

// ---- switching off ----------------------------------------------------------------------

TEST_F(XdgFolders, SwitchOffRemovesUserAndSystemEntries) {
  // Both entries are needed here: either one left behind would keep the state on.
  write_file(system_entry(), valid_entry);
  write_file(user_entry(), valid_entry);
  write_file(user_ / "autostart" / "other.desktop", valid_entry);
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  ASSERT_TRUE(controller->switch_off().has_value());
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_FALSE(fs::exists(system_entry()));
  EXPECT_TRUE(fs::exists(user_ / "autostart" / "other.desktop"));
  EXPECT_EQ(describe(controller->read_state()), "off");
  // Nothing left to remove is not a failure.
  EXPECT_TRUE(controller->switch_off().has_value());
}

TEST_F(XdgFolders, SwitchOffFailsWhenTheUserEntryCannotBeRemoved) {
  // A non-empty folder in the entry's place cannot be unlinked.
  write_file(user_entry() / "inside", "");
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  // A user entry that stays is a failure, in contrast to the system entry in the read-only test
  // below.
  EXPECT_FALSE(controller->switch_off().has_value());
}

// A read-only bind mount over the system folder: removal fails with EROFS even for root.
class ReadOnlySystemFolder : public XdgFolders {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, as it sets system_, and the entry has to be written before
    // the folder turns read-only.
    XdgFolders::SetUp();
    write_file(system_entry(), valid_entry);
    const fs::path dir = system_ / "autostart";
    // Binding the folder onto itself makes it a mount of its own, so the read-only flag stays off
    // the rest of the file system. This needs mount privileges; without them the test is skipped,
    // and TearDown still runs.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    }
    // Set before the remount is checked, so TearDown also undoes the bind when that step fails.
    mounted_ = true;
    // A second call is needed because Linux ignores the read-only flag on the call that creates
    // the bind.
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }
  void TearDown() override {
    // The unmount comes before the base cleanup, which could not delete anything through a
    // read-only mount.
    if (mounted_) ::umount((system_ / "autostart").c_str());
    XdgFolders::TearDown();
  }
  bool mounted_ = false;
};

TEST_F(ReadOnlySystemFolder, SwitchOffIgnoresTheSystemEntryItCannotRemove) {
  write_file(user_entry(), valid_entry);
  auto controller = make_launch_at_login("/usr/bin/quorvel");
  // Success does not mean that launch at login is off; a caller has to ask read_state, as below.
  ASSERT_TRUE(controller->switch_off().has_value());
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_TRUE(fs::exists(system_entry()));
  // The system-wide entry keeps launch at login on, so the check mark stays set.
  EXPECT_EQ(describe(controller->read_state()), "on");
}

}  // namespace
}  // namespace quorvel::linux_system
