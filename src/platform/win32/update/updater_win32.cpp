/*
 * Finds an update, downloads and verifies its package, and starts its installer. check() asks the
 * configured endpoints for a manifest. download() streams the package into an exclusively held
 * temporary file, verifies it through that same handle, and only then moves the handle and its
 * directory into a Package. install() maps the Package's handle and hands those bytes over, so the
 * file is not reopened by name between verification and use. Both network steps share one
 * TransferCancel, so a cancel lasts for the updater's lifetime. Failures travel back as Result or
 * Status values.
 */
#include "platform/win32/update/updater_win32.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/win32/error_win32.h"
#include "platform/win32/handles.h"
#include "platform/win32/installer_win32.h"
#include "platform/win32/update/http_winhttp_win32.h"
#include "update_package/endpoint.h"
#include "update_package/minisign.h"
#include "update_package/update_check.h"
#include "update_package/version.h"

namespace quorvel::win32 {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t package_file_name[] = L"package.download";

// A read-only view of the whole package file, unmapped when it goes.
class MappedFile {
 public:
  // `size` comes from the caller and must not exceed the file's length, since bytes() exposes that
  // many bytes of the view. Zero is refused first because Windows cannot map an empty file. On a
  // later failure `mapped` releases what it already holds.
  static Result<MappedFile> map(HANDLE file, std::uint64_t size) {
    if (size == 0) return fail("the package is empty");
    MappedFile mapped;
    mapped.mapping_.reset(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapped.mapping_) return win32_failure("mapping the package", GetLastError());
    mapped.view_ = MapViewOfFile(mapped.mapping_.get(), FILE_MAP_READ, 0, 0, 0);
    if (mapped.view_ == nullptr) return win32_failure("mapping the package", GetLastError());
    mapped.size_ = size;
    return mapped;
  }
  MappedFile() = default;
  // The source's view becomes null, so its destructor unmaps nothing. Without the exchange,
  // returning the object from map() would leave the result pointing at an unmapped view.
  MappedFile(MappedFile&& other) noexcept
      : mapping_(std::move(other.mapping_)),
        view_(std::exchange(other.view_, nullptr)),
        size_(other.size_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  // The view goes here, before the member mapping_ closes its handle.
  ~MappedFile() {
    if (view_) UnmapViewOfFile(view_);
  }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_), static_cast<std::size_t>(size_)};
  }

 private:
  UniqueHandle mapping_;
  void* view_ = nullptr;
  std::uint64_t size_ = 0;
};

// Fills `buffer` from `offset` and returns the bytes read. A count below the buffer's size means
// the file ended and is not an error, so callers must compare the two.
Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    // The position travels as two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    // Giving it explicitly makes the read independent of where the download left the file pointer.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD read = 0;
    // At most 1 MiB per call, which also keeps the cast to DWORD lossless. A buffer of 2.5 MiB
    // takes at least three reads: 1, 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 20));
    if (!ReadFile(file, buffer.data() + done, chunk, &read, &at)) {
      const DWORD error = GetLastError();
      // With an OVERLAPPED position, reading at the end of the file fails with this code instead
      // of succeeding with zero bytes.
      if (error == ERROR_HANDLE_EOF) break;
      return win32_failure("reading the package", error);
    }
    if (read == 0) break;
    done += read;
  }
  return done;
}

// The downloaded package: a file in a directory only the user can open, opened without any
// sharing (nobody else can open it while it is held, not even to read) and deleted when
// closed. The bytes verified are the bytes handed to the installer.
class Package final : public shell::VerifiedPackage {
 public:
  Package(fs::path directory, UniqueHandle file, std::uint64_t size)
      : directory_(std::move(directory)), file_(std::move(file)), size_(size) {}
  ~Package() override {
    // Closing the handle deletes the file, and RemoveDirectoryW removes only an empty directory,
    // so this order matters.
    file_.reset();
    RemoveDirectoryW(directory_.c_str());
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  std::uint64_t size() const override { return size_; }
  HANDLE file() const { return file_.get(); }

 private:
  fs::path directory_;
  UniqueHandle file_;
  std::uint64_t size_;
};

// The private directory and the file in it, until the package owns them; removed otherwise.
struct Download {
  // Doubles as the ownership mark: once empty, the destructor leaves the directory alone.
  fs::path directory;
  UniqueHandle file;
  ~Download() {
    if (!directory.empty()) {
      file.reset();
      RemoveDirectoryW(directory.c_str());
    }
  }
};

// CREATE_NEW makes an existing file of that name an error instead of reusing it. The result lives
// on the heap so that the cleanup in ~Download runs once, for the final owner.
Result<std::unique_ptr<Download>> open_download() {
  auto directory = create_private_update_directory();
  if (!directory) return std::unexpected(directory.error());
  auto download = std::make_unique<Download>();
  // From here on an early return removes the directory too.
  download->directory = *directory;
  // The directory's descriptor (the user only) is inherited by the file.
  download->file.reset(CreateFileW((*directory / package_file_name).c_str(),
                                   GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!download->file) return win32_failure("creating the download file", GetLastError());
  return download;
}

class Win32Updater final : public shell::Updater {
 public:
  explicit Win32Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  Result<std::optional<shell::UpdateDescriptor>> check() override {
    const update::EndpointValues values{.target = update_target,
                                        .arch = update_arch(),
                                        .bundle_type = update_bundle_type,
                                        .current_version = settings_.current_version};
    const std::uint64_t limit = settings_.max_manifest_bytes;
    // `now` is in whole seconds since the Unix epoch.
    const update::ManifestTrust trust{
        .public_key = settings_.public_key,
        .now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count(),
        .release_time = settings_.release_time};
    return update::ask_endpoints(
        settings_.endpoints, values, trust,
        [this, limit](const std::string& address) -> Result<update::EndpointAnswer> {
          // A status outside 2xx arrives as an error, so an EndpointAnswer built here carries a
          // 2xx status.
          auto text = fetch_text(address, limit, &cancel_);
          if (!text) return std::unexpected(text.error());
          return update::EndpointAnswer{static_cast<long>(text->status), std::move(text->body)};
        });
  }

  Result<std::unique_ptr<shell::VerifiedPackage>> download(
      const shell::UpdateDescriptor& update) override {
    // Everything about the signature is checked before a byte is fetched.
    auto check = update::prepare_package_check(
        settings_.public_key, update,
        update::expected_package_name(update_target, update_arch(), update.version));
    if (!check) return std::unexpected(check.error());

    auto download = open_download();
    if (!download) return std::unexpected(download.error());
    // Borrowed: `download` keeps ownership until the move below, which comes after the last use of
    // this copy.
    HANDLE file = (*download)->file.get();
    auto size = download_to(update.package_url, file, settings_.max_package_bytes, &cancel_);
    if (!size) return std::unexpected(size.error());

    const update::ReadAt reader = [file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
      return read_at(file, offset, buffer);
    };
    const Status verified = update::verify_package(check->key, check->signature, update.file_name,
                                                   update.version, reader);
    if (!verified) return std::unexpected(verified.error());  // the file goes with `download`
    // An explicit exchange guarantees an empty path, which a plain move would not; otherwise
    // ~Download could try to remove the directory the package now owns.
    fs::path directory = std::exchange((*download)->directory, fs::path{});
    UniqueHandle owned = std::move((*download)->file);
    return std::unique_ptr<shell::VerifiedPackage>(
        new Package(std::move(directory), std::move(owned), *size));
  }

  Status install(const shell::UpdateDescriptor& update, shell::VerifiedPackage& package) override {
    if (settings_.install_mode != "quiet") {
      return fail("the install mode \"" + settings_.install_mode + "\" is not supported");
    }
    if (!update::parse_version(update.version)) return fail("the update's version is malformed");
    // The cast is unchecked: `package` must come from this class's download().
    const auto& verified = static_cast<Package&>(package);
    // `mapped` must stay alive throughout the hand-over, which receives only a span into the view.
    auto mapped = MappedFile::map(verified.file(), verified.size());
    if (!mapped) return std::unexpected(mapped.error());
    // Ends the process once the installer runs; what comes back is why it did not start.
    const Error error = settings_.hand_over ? settings_.hand_over(mapped->bytes())
                                            : hand_over_to_installer(mapped->bytes());
    return std::unexpected(error);
  }

  // Quitting: the transfer in flight ends (its request closed) and later ones fail at once.
  void cancel() override { cancel_.cancel(); }

  void clean_up_after_start() override { remove_leftover_installer_directories(); }

 private:
  UpdaterSettings settings_;
  TransferCancel cancel_;
};

}  // namespace

// Chosen when compiled, so it names the build's processor, not the machine's: a 32-bit x86 build
// on 64-bit Windows gives "x86". check() and download() both use it, so the endpoint asked and the
// package name expected agree.
std::string update_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "x86";
#endif
}

std::unique_ptr<shell::Updater> make_updater(UpdaterSettings settings) {
  return std::make_unique<Win32Updater>(std::move(settings));
}

}  // namespace quorvel::win32
