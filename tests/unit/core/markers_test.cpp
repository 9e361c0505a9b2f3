/*
 * Exercises the marker files in the application data directory, the launch flag, and the decision
 * between a visible and a hidden start. Tests that touch files create their own TempDataHome and
 * pass its facts() to the code. record_marker is judged by its return value, the file it leaves
 * and the captured error text; consume_relaunch_marker by its result and by whether the marker is
 * gone. That result and the launch flag are the two inputs of decide_start_mode, whose table
 * closes the file.
 */
#include "core/markers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "temp_data_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StderrCapture;
using testing::TempDataHome;

// Writes one byte, which tells this file apart from the empty one that record_marker creates.
void write_file(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(ApplicationDataDirectory, IsTheDataRootJoinedWithTheIdentifier) {
  TempDataHome home;
  EXPECT_EQ(application_data_directory(home.facts()), home.root() / "com.quorvel.desktop");
}

TEST(RecordMarker, CreatesAnEmptyFileOnceAndSaysSoOnlyTheFirstTime) {
  TempDataHome home;  // the data root itself does not exist yet
  StderrCapture err;
  // The first call must create the missing parent directories as well as the file.
  EXPECT_TRUE(record_marker(home.facts(), markers::close_hint_shown));
  EXPECT_FALSE(record_marker(home.facts(), markers::close_hint_shown));
  // Another name still counts as new: the answer belongs to the single marker, not to the
  // directory.
  EXPECT_TRUE(record_marker(home.facts(), markers::launch_at_login_initialized));
  // Neither creating a marker nor finding one writes to the error stream.
  EXPECT_EQ(err.take(), "");
  ASSERT_TRUE(fs::is_regular_file(home.marker("close-to-tray-hint-shown")));
  EXPECT_EQ(fs::file_size(home.marker("close-to-tray-hint-shown")), 0u);
  EXPECT_TRUE(fs::is_regular_file(home.marker("launch-at-login-initialized")));
}

TEST(RecordMarker, AMarkerFromAnEarlierRunIsKeptSilently) {
  TempDataHome home;
  fs::create_directories(home.data_directory());
  write_file(home.marker("close-to-tray-hint-shown"));
  StderrCapture err;
  EXPECT_FALSE(record_marker(home.facts(), markers::close_hint_shown));
  EXPECT_EQ(err.take(), "");
  std::ifstream in(home.marker("close-to-tray-hint-shown"));
  // Empty content here would mean that the existing marker had been truncated or replaced.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x") << "left untouched";
}

TEST(RecordMarker, AFileWhereTheDirectoryShouldBeIsAlreadyExistsAndSilent) {
  TempDataHome home;
  fs::create_directories(home.root());
  // A regular file now occupies the path of the data directory itself.
  write_file(home.data_directory());
  StderrCapture err;
  // False means that no marker was created by this call. It does not prove that one was recorded
  // before, since here there is none.
  EXPECT_FALSE(record_marker(home.facts(), markers::close_hint_shown));
  EXPECT_EQ(err.take(), "");
  EXPECT_TRUE(fs::is_regular_file(home.data_directory()));
}

TEST(RecordMarker, ADirectoryThatCannotBeCreatedLogsOneLinePerAttempt) {
  TempDataHome home;
  // A regular file among the parents: creating the directory fails (ENOTDIR), also as root.
  write_file(home.base() / "plain-file");
  // The data root now lies below a regular file, so no directory can be made on the way to it.
  home.set_root(home.base() / "plain-file" / "share");
  // The second pass shows that a failure is not remembered: the call tries again and logs again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A new capture per attempt, so the newline count below covers one call only.
    StderrCapture err;
    EXPECT_FALSE(record_marker(home.facts(), markers::close_hint_shown));
    const std::string text = err.take();
    EXPECT_TRUE(text.starts_with("[quorvel] failed to record close-to-tray-hint-shown: ")) << text;
    EXPECT_GT(text.size(),
              std::string("[quorvel] failed to record close-to-tray-hint-shown: ").size())
        << "the error text follows";
    EXPECT_TRUE(text.ends_with("\n"));
    // With the ending checked above, a single newline means that the error text has no line break
    // of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST(RecordMarker, AMarkerThatCannotBeCreatedLogsOneLine) {
  TempDataHome home;
  fs::create_directories(home.data_directory());
  // The directory is fine but the file cannot be made (ENOTDIR): reported, not silent.
  const std::string name = "plain/marker";
  write_file(home.data_directory() / "plain");
  StderrCapture err;
  // Unlike a file in place of the data directory, which is silent, a file in the middle of the
  // marker's own path is reported. The name appears in the message as it was passed, slash
  // included.
  EXPECT_FALSE(record_marker(home.facts(), name));
  const std::string text = err.take();
  EXPECT_TRUE(text.starts_with("[quorvel] failed to record plain/marker: ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

struct FlagCase {
  // The full argument list, with the program path first when there is one.
  std::vector<std::string> arguments;
  bool expected;
};

class LaunchFlag : public ::testing::TestWithParam<FlagCase> {};

// A whole argument must match: letter case, surrounding spaces, a missing dash or an added "=1"
// each make it a different one.
TEST_P(LaunchFlag, OnlyTheExactArgument) {
  EXPECT_EQ(has_launch_flag(GetParam().arguments), GetParam().expected);
}

// The empty list is valid input and gives false. Position does not matter, as the case with the
// flag after a deep link shows.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchFlag,
    ::testing::Values(
        FlagCase{{}, false}, FlagCase{{"/usr/bin/quorvel-desktop"}, false},
        FlagCase{{"/usr/bin/quorvel-desktop", "--autostart"}, true},
        FlagCase{{"--autostart"}, true},  // the program path counts too
        FlagCase{{"prog", "quorvel://auth-callback?a=b", "--autostart"}, true},
        FlagCase{{"prog", "--Autostart"}, false}, FlagCase{{"prog", "--AUTOSTART"}, false},
        FlagCase{{"prog", "--autostart=1"}, false}, FlagCase{{"prog", " --autostart"}, false},
        FlagCase{{"prog", "--autostart "}, false}, FlagCase{{"prog", "-autostart"}, false},
        FlagCase{{"prog", "autostart"}, false}));

struct RelaunchCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::chrono::seconds age;  // negative: dated in the future
  RelaunchMarker expected;
};

class RelaunchCheck : public ::testing::TestWithParam<RelaunchCase> {};

TEST_P(RelaunchCheck, FreshWithinNineHundredSecondsInclusiveOrInTheFuture) {
  TempDataHome home;
  fs::create_directories(home.data_directory());
  const fs::path marker = home.marker("relaunch-after-update");
  write_file(marker);
  // Whole seconds, so the file system keeps the time exactly.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // File times use file_clock, whose epoch may differ from that of system_clock, hence the
  // conversion. A negative age moves the time forward: now - (-1s) is one second ahead.
  fs::last_write_time(marker, std::chrono::file_clock::from_sys(now - GetParam().age));

  // The test passes in the same now that dated the file, so the limit is checked exactly: 900
  // seconds is Fresh, 901 is Stale.
  EXPECT_EQ(consume_relaunch_marker(home.facts(), now), GetParam().expected);
  // Stale markers are removed too, not only those that lead to a hidden start.
  EXPECT_FALSE(fs::exists(marker)) << "consumed by every start that finds it";
}

INSTANTIATE_TEST_SUITE_P(Ages, RelaunchCheck,
                         ::testing::Values(RelaunchCase{"now", 0s, RelaunchMarker::Fresh},
                                           RelaunchCase{"s899", 899s, RelaunchMarker::Fresh},
                                           RelaunchCase{"s900", 900s, RelaunchMarker::Fresh},
                                           RelaunchCase{"s901", 901s, RelaunchMarker::Stale},
                                           RelaunchCase{"day", 86400s, RelaunchMarker::Stale},
                                           RelaunchCase{"future1", -1s, RelaunchMarker::Fresh},
                                           RelaunchCase{"future_day", -86400s,
                                                        RelaunchMarker::Fresh}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers both ways to have no marker: first the data directory is missing, then it exists but is
// empty. The parameterized tests register under Ages/RelaunchCheck, so this plain suite does not
// clash with them.
TEST(RelaunchCheck, NoMarkerIsAbsent) {
  TempDataHome home;
  EXPECT_EQ(consume_relaunch_marker(home.facts(), std::chrono::system_clock::now()),
            RelaunchMarker::Absent);
  fs::create_directories(home.data_directory());
  EXPECT_EQ(consume_relaunch_marker(home.facts(), std::chrono::system_clock::now()),
            RelaunchMarker::Absent);
}

TEST(RelaunchCheck, AMarkerThatCannotBeDeletedStillDecidesAndStays) {
  TempDataHome home;
  // A non-empty directory in the marker's place has a time but cannot be removed.
  const fs::path marker = home.marker("relaunch-after-update");
  fs::create_directories(marker);
  // The entry makes the directory non-empty, so a plain, non-recursive remove fails.
  write_file(marker / "keep");
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Must come after "keep" is written, because adding an entry updates the directory's own
  // modification time.
  fs::last_write_time(marker, std::chrono::file_clock::from_sys(now - 10s));
  StderrCapture err;
  EXPECT_EQ(consume_relaunch_marker(home.facts(), now), RelaunchMarker::Fresh);
  EXPECT_EQ(err.take(), "") << "a failed delete is ignored";
  EXPECT_TRUE(fs::exists(marker));
  // The marker survived the first call, so it can be dated again: 1000 seconds is past the limit
  // of 900 and gives Stale.
  fs::last_write_time(marker, std::chrono::file_clock::from_sys(now - 1000s));
  EXPECT_EQ(consume_relaunch_marker(home.facts(), now), RelaunchMarker::Stale);
}

struct ModeCase {
  bool flag;
  RelaunchMarker relaunch;
  StartMode expected;
};

TEST(StartModeDecision, HiddenForTheFlagOrAFreshRelaunch) {
  // All six combinations of the two inputs. A stale marker counts the same as none, and the flag
  // alone is enough to hide.
  const ModeCase cases[] = {
      {false, RelaunchMarker::Absent, StartMode::Visible},
      {false, RelaunchMarker::Stale, StartMode::Visible},
      {false, RelaunchMarker::Fresh, StartMode::Hidden},
      {true, RelaunchMarker::Absent, StartMode::Hidden},
      {true, RelaunchMarker::Stale, StartMode::Hidden},
      {true, RelaunchMarker::Fresh, StartMode::Hidden},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_start_mode(c.flag, c.relaunch), c.expected)
        << c.flag << " " << static_cast<int>(c.relaunch);
  }
}

}  // namespace
}  // namespace quorvel
