/*
 * Recognises a per-user installation from the running program's path, places a new version beside
 * the running one, and clears out old ones. install_version drives the helpers in a fixed order:
 * list the archive, unpack it into a staging folder, check the result, rename that folder to the
 * version's name, and only then switch the link in bin. A version is therefore linked only once it
 * stands complete under its final name. The helpers keep no state of their own; what they need
 * comes from the Installation value and the arguments.
 */
#include "platform/linux/update/installation_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/linux/posix_io.h"

namespace quorvel::linux_update {

namespace fs = std::filesystem;

namespace {

// Serves three places in the layout: the folder under lib, the program inside each version folder,
// and the link in bin.
constexpr std::string_view program_name = "quorvel-desktop";
constexpr std::string_view staging_prefix = ".staging-";

using linux_system::errno_error;
using linux_system::sync_directory;
using linux_system::UniqueFd;

// Copies one archive entry to a new file in pieces of at most 1 MiB. The mode keeps the archive's
// read and execute bits: 0444 becomes 0644, and 04777 becomes 0755. On failure the partial file
// stays where it is, because install_version removes the whole staging folder.
Status write_file(const fs::path& path, const update::ArchiveEntry& entry,
                  const update::ArchiveReadAt& read) {
  // Group and other never get write access; no set-id bits.
  const mode_t mode = static_cast<mode_t>(entry.mode & 0755) | 0600;
  // O_EXCL makes a second entry with the same path an error instead of an overwrite, and it also
  // refuses a link already standing at that name.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno_error("creating " + entry.path));
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t done = 0;
  while (done < entry.size) {
    // The last piece is cut to what remains: an entry of 2.5 MiB is read as 1 MiB, 1 MiB and 512
    // KiB. An empty entry skips the loop and still gets its mode below.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry.size - done));
    auto got = read(entry.offset + done, std::span<std::uint8_t>(buffer.data(), want));
    if (!got) return std::unexpected(got.error());
    if (*got != want) return fail("the package ended early");
    const auto piece = std::as_bytes(std::span(buffer.data(), want));
    if (auto written = linux_system::write_all(fd.get(), piece, "writing " + entry.path);
        !written) {
      return written;
    }
    done += want;
  }
  // The umask may have removed bits from the mode given to open, so it is set again here. The
  // fsync puts the contents on disk before install_version gives the folder its final name.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    return std::unexpected(errno_error("finishing " + entry.path));
  }
  return {};
}

// A folder of the version: 0755 whatever the umask (a umask of 002 would leave the program's
// folders group-writable, 077 unreadable for the other users a per-user prefix may serve).
Status make_folder(const fs::path& path, const std::string& what) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    struct stat info {};
    // An existing folder is fine, since many entries share their parents. lstat does not follow
    // links, so a link to a folder is refused here.
    if (errno != EEXIST || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return std::unexpected(errno_error("creating " + what));
    }
  }
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(errno_error("creating " + what));
  return {};
}

// The folders leading to `relative` below `root`, each made as make_folder makes it.
Status make_parents(const fs::path& root, const fs::path& relative, const std::string& what) {
  fs::path folder = root;
  // For "a/b/c" this makes "a" and then "a/b"; a bare file name has an empty parent path and makes
  // nothing.
  for (const auto& part : relative.parent_path()) {
    folder /= part;
    if (auto made = make_folder(folder, "the folder of " + what); !made) return made;
  }
  return {};
}

// Creates the entries in archive order and stops at the first failure. Parents are made before
// each entry, so the archive need not list its folders, or may list them after their contents.
Status unpack(const fs::path& root, const std::vector<update::ArchiveEntry>& entries,
              const update::ArchiveReadAt& read) {
  for (const auto& entry : entries) {
    const fs::path path = root / entry.path;
    if (auto parents = make_parents(root, fs::path(entry.path), entry.path); !parents) {
      return parents;
    }
    switch (entry.kind) {
      case update::EntryKind::Directory:
        if (auto made = make_folder(path, entry.path); !made) return made;
        break;
      case update::EntryKind::Symlink:
        // The target text is stored as the archive gives it; nothing is resolved here, so the link
        // may precede the file it names.
        if (::symlink(entry.link_target.c_str(), path.c_str()) != 0) {
          return std::unexpected(errno_error("creating " + entry.path));
        }
        break;
      case update::EntryKind::File:
        if (auto written = write_file(path, entry, read); !written) return written;
        break;
    }
  }
  return {};
}

// What was unpacked must hold the program as a regular executable file.
Status check_unpacked(const fs::path& root) {
  struct stat info {};
  const fs::path program = root / std::string(program_name);
  // lstat looks at the entry itself, so a link with the program's name does not pass as the
  // program.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) {
    return fail("the package holds no quorvel-desktop program");
  }
  // No links and no special files anywhere but what the archive checks allowed.
  std::error_code error;
  // By default the iterator does not descend through links to folders, so the walk stays inside
  // the unpacked tree. An error ends the loop and is reported after it.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    if (!fs::is_regular_file(status) && !fs::is_directory(status) && !fs::is_symlink(status)) {
      return fail("the package unpacked to a special file");
    }
  }
  if (error) return fail("checking the unpacked package: " + error.message());
  return {};
}

// Creating, renaming or removing an entry needs both write and search permission on its folder,
// hence the two flags.
bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

}  // namespace

// Works backwards from the path. For version 1.4.0,
// /home/u/.local/lib/quorvel-desktop/1.4.0/quorvel-desktop gives the prefix /home/u/.local and the
// stable path /home/u/.local/bin/quorvel-desktop. A different name at any of the levels checked
// means no installation.
std::optional<Installation> find_installation(const fs::path& executable,
                                              std::string_view running_version) {
  const fs::path version_dir = executable.parent_path();
  if (executable.filename() != program_name || version_dir.filename() != running_version) {
    return std::nullopt;
  }
  const fs::path versions = version_dir.parent_path();
  if (versions.filename() != program_name || versions.parent_path().filename() != "lib") {
    return std::nullopt;
  }
  Installation installation;
  installation.versions = versions;
  installation.prefix = versions.parent_path().parent_path();
  installation.stable_path = installation.prefix / "bin" / std::string(program_name);
  installation.running_version = std::string(running_version);
  std::error_code error;
  // symlink_status does not follow the link, so one whose target is missing still counts; a
  // regular file or nothing at that path does not.
  if (!fs::is_symlink(fs::symlink_status(installation.stable_path, error))) return std::nullopt;
  return installation;
}

bool installation_writable(const Installation& installation) {
  return writable(installation.versions) && writable(installation.stable_path.parent_path());
}

bool is_system_prefix(const fs::path& prefix) {
  const fs::path normal = prefix.lexically_normal();
  for (const char* root : {"/usr", "/opt"}) {
    const fs::path system(root);
    // Compares whole path components, not characters: "/usr/local" uses up all of "/usr" and
    // matches, while "/usrlocal" differs in its second component and does not.
    const auto [mismatch, ignored] =
        std::mismatch(system.begin(), system.end(), normal.begin(), normal.end());
    if (mismatch == system.end()) return true;
  }
  return false;
}

bool updates_itself(const Installation& installation) {
  return !is_system_prefix(installation.prefix) && installation_writable(installation);
}

Status install_version(const Installation& installation, std::string_view version,
                       const update::ArchiveReadAt& read, std::uint64_t archive_size) {
  // An installation this user cannot write (installed system-wide) is never modified.
  if (!installation_writable(installation)) {
    return fail("the installation in " + installation.prefix.string() +
                " cannot be written by this user; install the update as its owner");
  }
  // The entry list is read before the staging folder exists, so an unreadable archive leaves
  // nothing to remove.
  auto entries = update::read_archive(read, archive_size);
  if (!entries) return std::unexpected(entries.error());

  // Unpack beside the running version, in a folder of our own on the same file system.
  std::string staging_template =
      (installation.versions / (std::string(staging_prefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's in the string itself, so the staging path can only be taken from it
  // afterwards.
  if (!::mkdtemp(staging_template.data()))
    return std::unexpected(errno_error("creating the staging folder"));
  const fs::path staging = staging_template;
  // Used for failures up to the rename below, while the staging folder still has its own name. The
  // error is built as the argument, before remove_all can change errno, and a failed removal does
  // not hide it.
  const auto give_up = [&](Error error) -> Status {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(std::move(error));
  };
  // mkdtemp creates the folder with mode 0700, which would keep other users of the prefix out.
  if (::chmod(staging.c_str(), 0755) != 0)
    return give_up(errno_error("preparing the staging folder"));
  if (auto unpacked = unpack(staging, *entries, read); !unpacked) return give_up(unpacked.error());
  if (auto checked = check_unpacked(staging); !checked) return give_up(checked.error());

  // The complete version gets its name by one rename; an earlier unfinished one goes first.
  const fs::path target = installation.versions / std::string(version);
  // Must come before the removal below, which would otherwise delete the folder the running
  // program was started from.
  if (version == installation.running_version) return give_up(Error{"that version is running"});
  std::error_code error;
  // rename cannot replace a folder that has contents. A target that does not exist is no error for
  // remove_all.
  fs::remove_all(target, error);
  if (error)
    return give_up(Error{"removing an earlier " + std::string(version) + ": " + error.message()});
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return give_up(errno_error("placing the new version"));
  // The new folder's name is made durable before any link refers to it.
  if (auto synced = sync_directory(installation.versions); !synced) return synced;

  // The switch: a new link beside the stable path, renamed over it (atomic).
  const fs::path bin = installation.stable_path.parent_path();
  const fs::path next_link = bin / ("." + std::string(program_name) + ".next");
  // Relative to bin, for example "../lib/quorvel-desktop/1.5.0/quorvel-desktop", so the link holds
  // wherever the prefix lies. remove_old_versions reads the version back from this text.
  const std::string link_text = "../lib/" + std::string(program_name) + "/" + std::string(version) +
                                "/" + std::string(program_name);
  ::unlink(next_link.c_str());
  if (::symlink(link_text.c_str(), next_link.c_str()) != 0) {
    return std::unexpected(errno_error("creating the new link"));
  }
  if (::rename(next_link.c_str(), installation.stable_path.c_str()) != 0) {
    // Taken before unlink, which may overwrite errno.
    const Error failed = errno_error("switching to the new version");
    ::unlink(next_link.c_str());
    return std::unexpected(failed);
  }
  return sync_directory(bin);
}

// With 1.4.0 running and the link naming 1.5.0, folders 1.3.0, 1.4.0, 1.5.0 and a leftover staging
// folder come down to 1.4.0 and 1.5.0. Failures are not reported; what remains is tried again at
// the next call.
void remove_old_versions(const Installation& installation) {
  std::error_code error;
  const fs::path linked = fs::read_symlink(installation.stable_path, error);
  std::string linked_version;
  // The link's text ends in version and program name, so the parent's last component is the
  // version.
  if (!error) linked_version = linked.parent_path().filename().string();
  // Collected first and removed afterwards, because changing a folder during iteration leaves it
  // unspecified what the iterator still sees.
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(installation.versions, error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == installation.running_version || name == linked_version) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove_all(path, error);
}

}  // namespace quorvel::linux_update
