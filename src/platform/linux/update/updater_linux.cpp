/*
 * Implements the shell's updater interface: asks the endpoints for a newer version, downloads its
 * package, verifies the signature and hands the package to the installation code. The downloaded
 * file is held by descriptor from the first byte to the install, so what was verified and what is
 * unpacked are the same open file. download returns a Package only after verification succeeds,
 * and install takes that object back. The settings and the installation are fixed at construction;
 * the cancel flag is the one member that changes later, and both kinds of transfer watch it.
 */
#include "platform/linux/update/updater_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/linux/posix_io.h"
#include "platform/linux/update/http_curl_linux.h"
#include "platform/linux/update/installation_linux.h"
#include "platform/linux/update/mapped_pieces_linux.h"
#include "update_package/endpoint.h"
#include "update_package/minisign.h"
#include "update_package/update_check.h"
#include "update_package/version.h"

namespace quorvel::linux_update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view identifier = "com.quorvel.desktop";

using linux_system::errno_error;
using linux_system::UniqueFd;

// The kernel's link gives the real file, not the link in bin through which the program was
// started. find_installation depends on this, since it reads the version from the folder name.
std::optional<fs::path> running_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

// Goes both into the endpoint request and into the package name that download expects, so the two
// agree on one spelling. If uname fails, x86_64 is assumed.
std::string machine_arch() {
  utsname name{};
  if (::uname(&name) != 0) return "x86_64";
  const std::string machine = name.machine;
  if (machine == "arm64") return "aarch64";
  return machine;
}

// A folder of the application's own for downloads: private to the user.
Result<fs::path> download_folder() {
  fs::path base;
  // Only absolute values count: an unset, empty or relative XDG_CACHE_HOME falls through to HOME,
  // and without an absolute HOME there is no download.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = fs::path(home) / ".cache";
  } else {
    return fail("no cache folder to download into");
  }
  const fs::path folder = base / std::string(identifier) / "updates";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("creating " + folder.string() + ": " + error.message());
  struct stat info {};
  // create_directories also succeeds when the folder already exists, so its owner and type are
  // checked separately. lstat makes a link in its place fail the check.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(folder.string() + " is not a folder of this user");
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errno_error("protecting " + folder.string()));
  }
  return folder;
}

// An unnamed file in the private folder (O_TMPFILE): whatever happens, nothing stays on disk.
Result<UniqueFd> open_private_file(const fs::path& folder) {
  // Opened for reading as well as writing, since the same descriptor later serves the signature
  // check and the unpacking.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string name = (folder / "package-XXXXXX").string();
  // mkostemp fills in the X's in place and creates the file for this user only; the unlink below
  // needs the completed name.
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(errno_error("creating the download file"));
  ::unlink(name.c_str());
  return fd;
}

// Reads until the buffer is full or the file ends, so a count below the buffer's size means the
// end of the file. write_file relies on that when it treats a short read as a truncated package.
// pread takes its own offset and leaves the descriptor's position alone.
Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("reading the package"));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A package whose signature has been verified, owning the open file it was downloaded to. That
// file has no name on disk, so the descriptor is the only way to it and it must live until install
// is done.
class Package final : public shell::VerifiedPackage {
 public:
  Package(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

class LinuxUpdater final : public shell::Updater {
 public:
  explicit LinuxUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {
    if (auto executable = running_executable()) {
      // Looked up once: the folder the program runs from must carry the name of current_version,
      // otherwise the updater counts as unmanaged.
      installation_ = find_installation(*executable, settings_.current_version);
    }
  }

  // Only the versioned per-user layout, writable by this user, updates itself; a copy under
  // /usr (the .deb) or anywhere else gets its updates from where it was installed.
  shell::Updatability updatability() const override {
    return installation_ && linux_update::updates_itself(*installation_)
               ? shell::Updatability::ThisProgram
               : shell::Updatability::WhereInstalled;
  }

  // Leaves choosing and judging the answers to ask_endpoints and supplies only the fetching,
  // bounded by the manifest limit and ended by cancel.
  Result<std::optional<shell::UpdateDescriptor>> check() override {
    const update::EndpointValues values{.target = "linux",
                                        .arch = machine_arch(),
                                        .bundle_type = bundle_type(),
                                        .current_version = settings_.current_version};
    const std::uint64_t limit = settings_.max_manifest_bytes;
    // The current time is passed in as whole seconds since the Unix epoch.
    const update::ManifestTrust trust{
        .public_key = settings_.public_key,
        .now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count(),
        .release_time = settings_.release_time};
    return update::ask_endpoints(
        settings_.endpoints, values, trust,
        [this, limit](const std::string& address) -> Result<update::EndpointAnswer> {
          auto text = fetch_text(address, limit, &cancelled_);
          if (!text) return std::unexpected(text.error());
          return update::EndpointAnswer{text->status, std::move(text->body)};
        });
  }

  // A failure at any step returns early, and the descriptor's owner then closes the file. The
  // caller gets a package only when every step has succeeded.
  Result<std::unique_ptr<shell::VerifiedPackage>> download(
      const shell::UpdateDescriptor& update) override {
    // Everything about the signature is checked before a byte is fetched.
    auto check = update::prepare_package_check(
        settings_.public_key, update,
        update::expected_package_name("linux", machine_arch(), update.version));
    if (!check) return std::unexpected(check.error());
    const update::PublicKey& key = check->key;
    const update::Signature& signature = check->signature;

    auto folder = download_folder();
    if (!folder) return std::unexpected(folder.error());
    auto opened = open_private_file(*folder);
    if (!opened) return std::unexpected(opened.error());
    UniqueFd fd = std::move(*opened);
    // The length actually received is what gets verified and what the Package later reports as its
    // size.
    auto size = download_to(update.package_url, fd.get(), settings_.max_package_bytes, &cancelled_);
    if (!size) return std::unexpected(size.error());

    // A plain copy of the number; ownership stays with fd, which outlives the verification.
    const int file = fd.get();
    const update::ReadAt reader = [file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
      return read_at(file, offset, buffer);
    };
    // The pieces are mapped from offset 0, so it does not matter that the download left the file
    // position at the end.
    const Status verified = update::verify_package_pieces(
        key, signature, update.file_name, update.version, mapped_pieces(file, *size));
    if (!verified) return std::unexpected(verified.error());  // the file goes with its owner
    return std::unique_ptr<shell::VerifiedPackage>(new Package(std::move(fd), *size));
  }

  Status install(const shell::UpdateDescriptor& update, shell::VerifiedPackage& package) override {
    if (!installation_) {
      return fail("this copy of quorvel desktop is not an updatable installation");
    }
    // The version becomes a folder name and part of the link's text, so it has to parse as a
    // version before it is used in a path.
    if (!update::parse_version(update.version)) return fail("the update's version is malformed");
    // The cast is unchecked: the package must be one that this class's download returned.
    const int file = static_cast<Package&>(package).fd();
    // Whether the installation can be written is checked inside install_version, before anything
    // is unpacked.
    return install_version(
        *installation_, update.version,
        [file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
          return read_at(file, offset, buffer);
        },
        package.size());
  }

  // Only sets the flag. A transfer running on another thread notices it and ends with an error,
  // which check or download then deals with.
  void cancel() override { cancelled_ = true; }

  void clean_up_after_start() override {
    if (installation_) remove_old_versions(*installation_);
  }

 private:
  std::string bundle_type() const { return installation_ ? "versioned" : "unmanaged"; }

  UpdaterSettings settings_;
  std::optional<Installation> installation_;
  // Atomic because cancel may be called while another thread is inside a transfer that reads it
  // through the pointer.
  std::atomic<bool> cancelled_ = false;
};

}  // namespace

std::unique_ptr<shell::Updater> make_updater(UpdaterSettings settings) {
  return std::make_unique<LinuxUpdater>(std::move(settings));
}

// Gives the same answer as the updater's own bundle_type, but looks the executable up afresh, so
// no updater has to exist.
std::string bundle_type_of_running_executable(const std::string& current_version) {
  const auto executable = running_executable();
  return executable && find_installation(*executable, current_version) ? "versioned" : "unmanaged";
}

}  // namespace quorvel::linux_update
