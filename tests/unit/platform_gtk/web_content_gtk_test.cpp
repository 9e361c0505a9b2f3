// Display-free parts of the GTK shell's recovery reporting: how WebKitGTK's load errors are
// classified, and the private folders and cookie store of the shared web context.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/web_content_gtk.h"
#include "platform/gtk/web_data_gtk.h"

namespace quorvel::gtk {
namespace {

using shell::LoadFailureKind;

// Checks three parts of the GTK shell that need no display: turning a GError into a
// LoadFailureKind, preparing the web data folders, and choosing their paths. The classification
// runs from a table of these rows, each giving an error's domain, its code and the kind expected.
// The folder test calls prepare_web_data three times on one temporary tree, and each step starts
// from what the one before left on disk, so their order matters.
struct ErrorCase {
  GQuark domain;
  int code;
  LoadFailureKind expected;
};

TEST(ClassifyLoadError, Table) {
  // A GError code has a meaning only within its domain, so every row names both. The last row uses
  // a quark registered here to exercise the fallback for a foreign domain.
  const std::vector<ErrorCase> cases = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailureKind::NoConnection},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailureKind::NoConnection},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadFailureKind::NoConnection},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadFailureKind::NoConnection},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, LoadFailureKind::NoConnection},
      {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, LoadFailureKind::NoConnection},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailureKind::TimedOut},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, LoadFailureKind::NameNotResolved},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadFailureKind::Cancelled},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, LoadFailureKind::Other},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailureKind::NameNotResolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailureKind::NameNotResolved},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailureKind::Tls},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, LoadFailureKind::Tls},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, LoadFailureKind::Cancelled},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, LoadFailureKind::NoConnection},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadFailureKind::NoConnection},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, LoadFailureKind::Other},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       LoadFailureKind::Cancelled},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadFailureKind::Cancelled},
      {g_quark_from_static_string("some-other-error-quark"), 1, LoadFailureKind::Other},
  };
  for (const auto& c : cases) {
    // g_error_new_literal copies the text and hands over ownership, so each round frees its own
    // error.
    GError* error = g_error_new_literal(c.domain, c.code, "text");
    EXPECT_EQ(classify_load_error(error), c.expected)
        << g_quark_to_string(c.domain) << " code " << c.code;
    g_error_free(error);
  }
  EXPECT_EQ(classify_load_error(nullptr), LoadFailureKind::Other);
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file's 0100600 becomes 0600. If stat fails, the failure is recorded but the function goes on and
// returns 0 from the zeroed struct.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrepareWebData, PrivateFoldersAndStoreNewOrExisting) {
  char pattern[] = "/tmp/quorvel-web-data-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  WebDataFolders folders{root / "data" / "webkit", root / "cache" / "webkit",
                         root / "data" / "webkit" / "cookies.sqlite"};
  ASSERT_TRUE(prepare_web_data(folders).has_value());
  EXPECT_EQ(mode_of(folders.data), 0700u);
  EXPECT_EQ(mode_of(folders.cache), 0700u);
  EXPECT_EQ(mode_of(folders.cookies), 0600u);
  EXPECT_EQ(std::filesystem::file_size(folders.cookies), 0u);

  // Made by an older version with the umask's modes: made private, the cookies kept.
  ::chmod(folders.data.c_str(), 0755);
  ::chmod(folders.cookies.c_str(), 0644);
  // Opening truncates the file but leaves its 0644 mode, and the temporary stream closes at the
  // end of the statement, so the 15 bytes are written before the next call.
  std::ofstream(folders.cookies, std::ios::binary) << "SQLite format 3";
  ASSERT_TRUE(prepare_web_data(folders).has_value());
  EXPECT_EQ(mode_of(folders.data), 0700u);
  EXPECT_EQ(mode_of(folders.cookies), 0600u);
  EXPECT_EQ(std::filesystem::file_size(folders.cookies), 15u);

  // A link in place of the store is not followed.
  std::filesystem::remove(folders.cookies);
  // The link dangles, so creating a store through it would make the target; the check on the
  // target below catches that.
  std::filesystem::create_symlink(root / "elsewhere", folders.cookies);
  EXPECT_FALSE(prepare_web_data(folders).has_value());
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  std::filesystem::remove_all(root);
}

TEST(WebDataFolders, UnderTheUserDataAndCacheDirectoriesWithTheIdentifier) {
  const auto folders = web_data_folders();
  // GLib is asked for the expected base too, so the check holds whatever XDG_DATA_HOME is set to.
  EXPECT_EQ(folders.data,
            std::filesystem::path(g_get_user_data_dir()) / "com.quorvel.desktop" / "webkit");
  EXPECT_EQ(folders.cache,
            std::filesystem::path(g_get_user_cache_dir()) / "com.quorvel.desktop" / "webkit");
  EXPECT_EQ(folders.cookies, folders.data / "cookies.sqlite");
}

}  // namespace
}  // namespace quorvel::gtk
