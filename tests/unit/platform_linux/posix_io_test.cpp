// The Linux file toolkit: the descriptor owner, errno errors, whole-file reads and the atomic
// replacement of a file, on real files in a temporary folder.
#include "platform/linux/posix_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace quorvel::linux_system {
namespace {

namespace fs = std::filesystem;

// F_GETFD changes nothing and fails on a closed number. The answer holds just until the next open,
// which may reuse the number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename());
  return names;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-posix-io-XXXXXX").string();
    // mkdtemp writes the final name into the string itself, so pattern is the folder's path
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  int open_new(const char* name) {
    return ::open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  fs::path dir_;
};

// ---- the descriptor owner --------------------------------------------------------------------

using UniqueFdTest = TempFolder;

TEST_F(UniqueFdTest, ClosesWhatItHoldsWhenItGoes) {
  const int raw = open_new("a");
  ASSERT_GE(raw, 0);
  {
    const UniqueFd fd(raw);
    EXPECT_TRUE(fd);
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(UniqueFd());
}

TEST_F(UniqueFdTest, ReleaseHandsTheDescriptorOn) {
  const int raw = open_new("a");
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    EXPECT_EQ(fd.release(), raw);
    EXPECT_FALSE(fd);
  }
  // After release the owner's destructor leaves the descriptor alone, so the test has to close it
  // by hand.
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST_F(UniqueFdTest, MovesKeepOneOwnerAndAssignmentClosesTheOldDescriptor) {
  const int first = open_new("a");
  const int second = open_new("b");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  UniqueFd a(first);
  UniqueFd b(std::move(a));
  // Reading a moved-from owner is deliberate: it must hold nothing, or two owners would close one
  // number.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), first);
  UniqueFd c(second);
  // c gives up second and takes over first, so exactly one of the two stays open.
  c = std::move(b);
  EXPECT_FALSE(is_open(second));
  EXPECT_TRUE(is_open(first));
  EXPECT_EQ(c.get(), first);
  c.reset();
  EXPECT_FALSE(is_open(first));
}

TEST_F(UniqueFdTest, CloseReportsAndLeavesNothingHeld) {
  const int raw = open_new("a");
  ASSERT_GE(raw, 0);
  UniqueFd fd(raw);
  EXPECT_TRUE(fd.close("closing a").has_value());
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(raw));
  // Nothing held: nothing to close, no error.
  EXPECT_TRUE(fd.close("closing nothing").has_value());
}

// ---- errors ----------------------------------------------------------------------------------

TEST(ErrnoError, NamesWhatFailedAndWhy) {
  EXPECT_EQ(errno_error("opening x", ENOENT).message, "opening x: No such file or directory");
  // Without a second argument the value of errno is used, so nothing that could change it may run
  // in between.
  errno = EACCES;
  EXPECT_EQ(errno_error("opening y").message, "opening y: Permission denied");
}

// ---- writing and reading -----------------------------------------------------------------------

TEST(WriteAll, DeliversEverythingThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Far more than a pipe holds: the writes come back short until the reader drains it.
  std::string data(1 << 20, '\0');
  // Gives 0, 7, 14 and so on, wrapping at 256 (index 37 gives 259, stored as 3), so the bytes are
  // not all alike and a stretch of wrong ones shows up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string received;
  // The reader has to run before write_all starts: with nobody draining the pipe, the writer would
  // block for good once it is full.
  std::thread reader([&] {
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) received.append(buffer, got);
  });
  // The result is kept and checked after join. A fatal assertion here would return with the thread
  // still joinable, and its destructor would end the program.
  const Status written = write_all(write_end.get(), data, "writing the pipe");
  // Closing the last write end is what lets read return 0; without it the reader waits on and join
  // does not return.
  write_end.reset();
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(received, data);
}

TEST_F(TempFolder, WriteAllNamesTheFailure) {
  UniqueFd fd(::open((dir_ / "r").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  // The descriptor is open for reading alone, so the write fails for root as well.
  const Status written = write_all(fd.get(), "x", "writing r");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message.rfind("writing r: ", 0), 0u) << written.error().message;
}

TEST_F(TempFolder, ReadWholeFileReadsAllOfItOrTellsItIsMissing) {
  // 12305 bytes is no multiple of 4096, so a reader working in such blocks ends on a partial one.
  // The zero byte would cut the text short if it were handled as a C string.
  std::string big(3 * 4096 + 17, 'q');
  big[5] = '\0';
  write_file(dir_ / "big", big);
  auto read = read_whole_file(dir_ / "big");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Two layers: the outer one tells failure from success, the inner one a present file from a
  // missing one.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, big);

  write_file(dir_ / "plain", "");
  // The second path runs through a regular file, which fails with ENOTDIR instead of ENOENT; both
  // count as missing.
  for (const fs::path& missing : {dir_ / "none", dir_ / "plain" / "below"}) {
    auto absent = read_whole_file(missing);
    ASSERT_TRUE(absent.has_value()) << absent.error().message;
    EXPECT_FALSE(absent->has_value()) << missing;
  }
  // A folder in the file's place is an error, not an empty file.
  fs::create_directory(dir_ / "folder");
  // Opening a folder for reading succeeds on Linux; it is the read that fails, so that error has
  // to be passed on too.
  auto folder = read_whole_file(dir_ / "folder");
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().message.find("folder"), std::string::npos);
}

// ---- the atomic replacement ------------------------------------------------------------------

struct AtomicCase {
  const char* name;
  std::optional<std::string> before;  // the file's content beforehand, if it exists
  std::string content;
  mode_t mode;
};

class WriteAtomically : public TempFolder, public ::testing::WithParamInterface<AtomicCase> {};

TEST_P(WriteAtomically, LeavesExactlyTheNewFileWithItsMode) {
  const AtomicCase& c = GetParam();
  const fs::path path = dir_ / "entry";
  if (c.before) write_file(path, *c.before);
  // A umask that would take the mode's bits away if the mode came from it.
  const mode_t old_mask = ::umask(0077);
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test. Under 0077 a mode of 0644 would end as 0600.
  const Status written = write_file_atomically(path, c.content, c.mode);
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(read_file(path), c.content);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, c.mode);
  // A temporary file left behind would appear here as a second name.
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"entry"});
}

// In shorter_than_before, writing into the old file without truncating it would leave 9995 of its
// 10000 bytes after the new text.
INSTANTIATE_TEST_SUITE_P(
    Files, WriteAtomically,
    ::testing::Values(AtomicCase{"new_file", std::nullopt, "[Desktop Entry]\n", 0644},
                      AtomicCase{"shorter_than_before", std::string(10000, 'x'), "short", 0644},
                      AtomicCase{"longer_than_before", "short", std::string(100000, 'y'), 0600},
                      AtomicCase{"empty", "old", "", 0640}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempFolder, ReplacesTheFileInsteadOfWritingIntoIt) {
  const fs::path path = dir_ / "entry";
  write_file(path, "old content");
  // Whoever still has the old file open reads it whole: the new one is another file.
  UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(write_file_atomically(path, "new", 0644).has_value());
  char buffer[64];
  const ssize_t got = ::pread(reader.get(), buffer, sizeof buffer, 0);
  ASSERT_GE(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "old content");
  EXPECT_EQ(read_file(path), "new");
}

TEST_F(TempFolder, AFailedReplacementLeavesNoTemporaryFileAndNamesThePath) {
  // A non-empty folder in the file's place: the rename fails, whoever we are.
  fs::create_directories(dir_ / "entry" / "inside");
  const Status written = write_file_atomically(dir_ / "entry", "content", 0644);
  ASSERT_FALSE(written.has_value());
  // The target path has to appear in the message, since that is the name the caller knows.
  EXPECT_NE(written.error().message.find((dir_ / "entry").string()), std::string::npos)
      << written.error().message;
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"entry"});
  EXPECT_TRUE(fs::is_directory(dir_ / "entry" / "inside"));

  // No folder to write in: an error, and nothing made.
  const Status orphan = write_file_atomically(dir_ / "missing" / "entry", "content", 0644);
  // Missing parent folders are not created by write_file_atomically; that is the caller's task.
  ASSERT_FALSE(orphan.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(TempFolder, SyncDirectoryNeedsAFolder) {
  EXPECT_TRUE(sync_directory(dir_).has_value());
  const Status missing = sync_directory(dir_ / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("none"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::linux_system
