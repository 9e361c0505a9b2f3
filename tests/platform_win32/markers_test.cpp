// The shared marker files, unchanged, on the Windows application data directory (the
// platform's own system facts).
#include <gtest/gtest.h>

#ifdef QUORVEL_HAVE_MARKERS

#include <windows.h>

#include <chrono>
#include <filesystem>

#include "core/markers.h"
#include "shell/system.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Runs the marker functions against the real application data directory instead of a temporary
// one. Setup resolves that directory and clears any relaunch marker left there, and teardown
// clears it again, so each test starts without one. The tests therefore share state on disk with
// whatever else uses this directory.
class MarkersOnRoamingAppData : public ::testing::Test {
 protected:
  void SetUp() override {
    auto directory = application_data_directory(system_);
    // A fatal failure here skips the test body, so the tests use the paths unchecked.
    ASSERT_TRUE(directory.has_value());
    directory_ = *directory;
    relaunch_ = directory_ / std::string(markers::relaunch_after_update);
    std::filesystem::remove(relaunch_);
  }
  void TearDown() override { std::filesystem::remove(relaunch_); }

  shell::PlatformSystemFacts system_;
  std::filesystem::path directory_;
  std::filesystem::path relaunch_;
};

TEST_F(MarkersOnRoamingAppData, DirectoryIsRoamingAppDataJoinedWithTheIdentifier) {
  EXPECT_EQ(directory_, *shell::user_data_root() / "com.quorvel.desktop");
}

TEST_F(MarkersOnRoamingAppData, RecordMarkerCreatesAnEmptyFileOnce) {
  // The process id keeps simultaneous runs from sharing a marker.
  const std::string name = "win32-test-marker-" + std::to_string(GetCurrentProcessId());
  const auto path = directory_ / name;
  // Ids are reused, and a file left by an aborted run would make the first call return false.
  std::filesystem::remove(path);
  EXPECT_TRUE(record_marker(system_, name));
  EXPECT_FALSE(record_marker(system_, name));
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  std::filesystem::remove(path);
}

TEST_F(MarkersOnRoamingAppData, RelaunchMarkerIsConsumedByEveryStart) {
  struct Case {
    const char* name;
    std::chrono::seconds since_written;  // negative: written in the future
    RelaunchMarker expected;
  };
  for (const Case& c : {Case{"just written", 0s, RelaunchMarker::Fresh},
                        Case{"899 s old", 899s, RelaunchMarker::Fresh},
                        Case{"901 s old", 901s, RelaunchMarker::Stale},
                        Case{"dated an hour ahead", -3600s, RelaunchMarker::Fresh}}) {
    SCOPED_TRACE(c.name);
    // Also fails if the previous round left its marker behind.
    ASSERT_TRUE(record_marker(system_, markers::relaunch_after_update));
    const auto written = std::chrono::system_clock::now();
    // The current time is an argument, so ages are simulated without waiting: 899 s is fresh and
    // 901 s stale, while -3600 s puts the clock an hour before the write.
    EXPECT_EQ(consume_relaunch_marker(system_, written + c.since_written), c.expected);
    // Holds for the stale case too: the marker goes whatever the verdict.
    EXPECT_FALSE(std::filesystem::exists(relaunch_));
  }
  EXPECT_EQ(consume_relaunch_marker(system_, std::chrono::system_clock::now()),
            RelaunchMarker::Absent);
}

}  // namespace
}  // namespace quorvel

#endif  // QUORVEL_HAVE_MARKERS
