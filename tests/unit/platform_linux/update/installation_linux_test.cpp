// The versioned per-user installation: unpack beside, check, switch the one link; refuse and
// leave everything as it was on any failure.
#include "platform/linux/update/installation_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "update_package/tar_writer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::linux_update {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// Each test gets its own fixture object, and so its own temporary prefix with version 1.0.0 under
// lib/quorvel-desktop and the relative link bin/quorvel-desktop pointing at its program.
// installation() turns that tree into an Installation, install() applies an in-memory archive to
// it, and listing() gives the tree's names to compare before and after.
class InstallationTest : public ::testing::Test {
 protected:
  InstallationTest() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // prefix_ is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "quorvel-install-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    prefix_ = pattern;
    fs::create_directories(prefix_ / "lib/quorvel-desktop/1.0.0");
    fs::create_directories(prefix_ / "bin");
    std::ofstream(prefix_ / "lib/quorvel-desktop/1.0.0/quorvel-desktop") << "old program";
    // A stream creates the file without execute bits, so the mode of a real program is set by
    // hand.
    fs::permissions(prefix_ / "lib/quorvel-desktop/1.0.0/quorvel-desktop", fs::perms(0755));
    // The target is relative to bin/, so it resolves inside the prefix wherever the temporary
    // directory lies.
    fs::create_symlink("../lib/quorvel-desktop/1.0.0/quorvel-desktop", stable());
  }
  ~InstallationTest() override {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
  }
  fs::path stable() const { return prefix_ / "bin/quorvel-desktop"; }
  // Looks the tree up as the running 1.0.0 program would. The stable link must be in place: with a
  // plain file there nothing is found. A test that has switched the link puts it back before
  // calling this again.
  Installation installation() const {
    auto found = find_installation(prefix_ / "lib/quorvel-desktop/1.0.0/quorvel-desktop", "1.0.0");
    EXPECT_TRUE(found);
    return *found;
  }
  // Paths relative to the prefix, without contents, modes or link targets. The iterator does not
  // follow links to directories, so a link counts as one name.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
      names.insert(entry.path().lexically_relative(prefix_).string());
    }
    return names;
  }
  // Serves the archive through the reader callback that install_version pulls from, by offset and
  // buffer. With 1500 bytes and a buffer of 1024, offset 0 gives 1024 bytes, offset 1024 gives 476
  // and offset 1500 gives 0.
  Status install(const std::string& archive, std::string_view version = "2.0.0") {
    return install_version(
        installation(), version,
        [&archive](std::uint64_t offset, std::span<std::uint8_t> buffer) -> Result<std::size_t> {
          // Zero bytes mark the end. The check also keeps the unsigned subtraction below from
          // wrapping around when the offset is past the end.
          if (offset >= archive.size()) return 0;
          const std::size_t n = std::min<std::size_t>(buffer.size(), archive.size() - offset);
          std::copy_n(archive.data() + offset, n, buffer.data());
          return n;
        },
        archive.size());
  }
  // A package that must be accepted. Type '5' is a folder and '2' a symbolic link, whose target
  // stays inside share. The readme asks for 0666 on purpose: the installed file is expected to be
  // 0644.
  static std::string good_archive() {
    return testing::tar_archive({
        {.name = "quorvel-desktop", .data = "new program", .mode = 0755},
        {.name = "share", .type = '5', .mode = 0755},
        {.name = "share/readme", .data = "hello", .mode = 0666},
        {.name = "share/current", .type = '2', .link = "readme"},
    });
  }

  fs::path prefix_;
};

TEST_F(InstallationTest, FindsOnlyTheVersionedLayout) {
  const auto found = installation();
  EXPECT_EQ(found.prefix, prefix_);
  EXPECT_EQ(found.stable_path, stable());
  // The version given must match the folder the program lies in, here 1.0.0 against 1.0.1.
  EXPECT_FALSE(find_installation(prefix_ / "lib/quorvel-desktop/1.0.0/quorvel-desktop", "1.0.1"));
  EXPECT_FALSE(find_installation(prefix_ / "bin/other", "1.0.0"));
  // The link goes first, since writing through it would overwrite the 1.0.0 program instead of
  // putting a plain file in its place.
  fs::remove(stable());
  std::ofstream(stable()) << "a plain program";
  EXPECT_FALSE(find_installation(prefix_ / "lib/quorvel-desktop/1.0.0/quorvel-desktop", "1.0.0"));
}

// A copy under the system's prefixes (a package's, under /usr) is updated by its package
// manager, even for a user who could write it (root); a per-user one updates itself.
TEST_F(InstallationTest, OnlyAPerUserInstallationUpdatesItself) {
  struct Case {
    const char* prefix;
    bool system;
  };
  // Whole path components decide, after dots are resolved: "/usr/local/../lib/.." comes down to
  // /usr, while "/usrlocal" and "/optional" merely begin with the same letters and
  // "/home/user/usr" has the name in the wrong place.
  for (const Case& c : {
           Case{"/usr", true},
           Case{"/usr/", true},
           Case{"/usr/local", true},
           Case{"/usr/local/../lib/..", true},
           Case{"/opt/quorvel", true},
           Case{"/home/user/.local", false},
           Case{"/usrlocal", false},
           Case{"/optional", false},
           Case{"/home/user/usr", false},
       }) {
    EXPECT_EQ(is_system_prefix(c.prefix), c.system) << c.prefix;
  }
  EXPECT_TRUE(updates_itself(installation()));
  // Only the prefix differs from the installation accepted above, so the prefix alone turns the
  // answer.
  Installation system_wide = installation();
  system_wide.prefix = "/usr";
  EXPECT_FALSE(updates_itself(system_wide));
}

TEST_F(InstallationTest, InstallsBesideAndSwitchesTheLink) {
  ASSERT_TRUE(install(good_archive())) << "install";
  EXPECT_EQ(fs::read_symlink(stable()), "../lib/quorvel-desktop/2.0.0/quorvel-desktop");
  // Opening the stable path follows the link, so this reads what a start through bin/ would run.
  std::ifstream program(stable());
  std::string text;
  std::getline(program, text);
  EXPECT_EQ(text, "new program");
  EXPECT_EQ(fs::status(stable()).permissions() & fs::perms::all, fs::perms(0755));
  // Group and other never get write access from a package.
  EXPECT_EQ(
      fs::status(prefix_ / "lib/quorvel-desktop/2.0.0/share/readme").permissions() & fs::perms::all,
      fs::perms(0644));
  EXPECT_EQ(fs::read_symlink(prefix_ / "lib/quorvel-desktop/2.0.0/share/current"), "readme");
  // The previous version stays until the new one has started.
  EXPECT_TRUE(fs::exists(prefix_ / "lib/quorvel-desktop/1.0.0/quorvel-desktop"));
  // The whole tree is compared, so a staging folder or any other leftover of the unpacking would
  // fail here.
  EXPECT_EQ(
      listing(),
      (std::set<std::string>{
          "bin", "bin/quorvel-desktop", "lib", "lib/quorvel-desktop", "lib/quorvel-desktop/1.0.0",
          "lib/quorvel-desktop/1.0.0/quorvel-desktop", "lib/quorvel-desktop/2.0.0",
          "lib/quorvel-desktop/2.0.0/quorvel-desktop", "lib/quorvel-desktop/2.0.0/share",
          "lib/quorvel-desktop/2.0.0/share/readme", "lib/quorvel-desktop/2.0.0/share/current"}));

  // The new version's first start removes the old one and unfinished unpackings.
  fs::create_directories(prefix_ / "lib/quorvel-desktop/.staging-abc123/x");
  // The link now leads to 2.0.0, so the lookup is made as the new program would make it.
  // remove_old_versions gets that installation and has to spare its version and the link.
  auto started = find_installation(prefix_ / "lib/quorvel-desktop/2.0.0/quorvel-desktop", "2.0.0");
  ASSERT_TRUE(started);
  remove_old_versions(*started);
  EXPECT_FALSE(fs::exists(prefix_ / "lib/quorvel-desktop/1.0.0"));
  EXPECT_FALSE(fs::exists(prefix_ / "lib/quorvel-desktop/.staging-abc123"));
  EXPECT_TRUE(fs::exists(stable()));
}

// Folders of an unpacked version are 0755 and files keep their own modes, whatever the umask
// of the process that installs.
TEST_F(InstallationTest, FolderModesDoNotFollowTheUmask) {
  // share asks for 0700 but must become 0755 like the other folders. share/doc, share/doc/deep and
  // lib have no entries of their own, so they exist only because the files in them need them.
  const std::string archive = testing::tar_archive({
      {.name = "quorvel-desktop", .data = "new program", .mode = 0755},
      {.name = "share", .type = '5', .mode = 0700},
      {.name = "share/doc/deep/readme", .data = "hello", .mode = 0644},
      {.name = "lib/plugin.so", .data = "x", .mode = 0755},
  });
  // A umask of 077 would cut a folder created as 0755 down to 0700, and 002 or 0 would let wider
  // modes through; the result has to be the same for all four.
  for (const mode_t umask_value : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{077}}) {
    // The umask belongs to the whole process, so it is restored straight after the installation,
    // before an assertion can leave the test.
    const mode_t before = ::umask(umask_value);
    const Status installed = install(archive);
    ::umask(before);
    ASSERT_TRUE(installed) << "umask " << umask_value << ": " << installed.error().message;
    const fs::path version = prefix_ / "lib/quorvel-desktop/2.0.0";
    for (const auto& [path, mode] : {
             std::pair{version, 0755},
             std::pair{version / "share", 0755},
             std::pair{version / "share/doc", 0755},
             std::pair{version / "share/doc/deep", 0755},
             std::pair{version / "lib", 0755},
             std::pair{version / "share/doc/deep/readme", 0644},
             std::pair{version / "quorvel-desktop", 0755},
         }) {
      EXPECT_EQ(fs::symlink_status(path).permissions() & fs::perms::all, fs::perms(mode))
          << "umask " << umask_value << ": " << path.lexically_relative(prefix_);
    }
    // Back to the old version's link for the next round.
    fs::remove(stable());
    // installation() needs this link in the next round. The 2.0.0 folder stays, so later rounds
    // also install over a version that is already unpacked.
    fs::create_symlink("../lib/quorvel-desktop/1.0.0/quorvel-desktop", stable());
  }
}

TEST_F(InstallationTest, RefusedPackagesTouchNothing) {
  const auto before = listing();
  struct Case {
    const char* what;
    std::string archive;
  };
  // Where the bad entry is the point, a valid program comes first, so that only the bad entry can
  // cause the refusal. "../../../etc" climbs from the version folder to the prefix and so leaves
  // the version. Type '3' is a character device. Tar works in blocks of 512 bytes, so a cut at
  // 1500 ends the third block 36 bytes early.
  const std::vector<Case> cases = {
      {"parent", testing::tar_archive({{.name = "quorvel-desktop", .data = "p", .mode = 0755},
                                       {.name = "../escape", .data = "x"}})},
      {"absolute", testing::tar_archive({{.name = "quorvel-desktop", .data = "p", .mode = 0755},
                                         {.name = "/tmp/escape", .data = "x"}})},
      {"link out", testing::tar_archive({{.name = "quorvel-desktop", .data = "p", .mode = 0755},
                                         {.name = "l", .type = '2', .link = "../../../etc"}})},
      {"device", testing::tar_archive({{.name = "quorvel-desktop", .data = "p", .mode = 0755},
                                       {.name = "d", .type = '3'}})},
      {"no program", testing::tar_archive({{.name = "other", .data = "p", .mode = 0755}})},
      {"program not executable",
       testing::tar_archive({{.name = "quorvel-desktop", .data = "p", .mode = 0644}})},
      {"program is a link",
       testing::tar_archive({{.name = "real", .data = "p", .mode = 0755},
                             {.name = "quorvel-desktop", .type = '2', .link = "real"}})},
      {"truncated", good_archive().substr(0, 1500)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(install(c.archive)) << c.what;
    // Compared after each case, so something left behind is reported under the package that left
    // it.
    EXPECT_EQ(listing(), before) << c.what;
  }
  // The archive is the good one, so the version alone is the reason: 1.0.0 is the one
  // installation() reports as running.
  EXPECT_FALSE(install(good_archive(), "1.0.0")) << "the running version";
  EXPECT_EQ(listing(), before);
}

TEST_F(InstallationTest, AnInstallationOfAnotherUserIsNeverModified) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const auto before = listing();
  // mkdtemp makes the prefix 0700, which would stop the child from even reaching the tree. With
  // 0755 it can read and enter the folders but not write, which is the case under test.
  fs::permissions(prefix_, fs::perms(0755));
  for (const char* dir : {"lib", "lib/quorvel-desktop", "bin"}) {
    fs::permissions(prefix_ / dir, fs::perms(0755));
  }
  // As an unprivileged user, like a user facing a system-wide installation.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code: 0 for the expected message, 1 for an installation
  // that succeeded, 2 for another error, 3 when it could not change user. _exit skips destructors,
  // so the child does not run the fixture's clean-up on the tree the parent still checks.
  if (child == 0) {
    // The group ids change first, because after giving up root the process may no longer change
    // them.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(3);
    const auto result = install(good_archive());
    if (result) _exit(1);
    _exit(result.error().message.find("cannot be written by this user") != std::string::npos ? 0
                                                                                             : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only when the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace quorvel::linux_update
