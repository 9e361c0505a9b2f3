// The probe that decides whether WebKit's sandbox is switched on: bubblewrap stand-ins that
// succeed, fail or are missing.
#include "platform/gtk/web_sandbox_gtk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::gtk {
namespace {

// Each test gets a temporary directory of its own, where script() puts shell scripts that play the
// tools; it is removed with everything in it afterwards.
class WebSandboxProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-sandbox-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, so it needs a writable
    // buffer, and dir_ can be set only after it has succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The stream is a temporary, closed at the end of this statement. The script must be written
    // and closed before the probe runs it, as Linux refuses to execute a file still open for
    // writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(WebSandboxProbe, SwitchesOnOnlyWhereBubblewrapWorks) {
  struct Case {
    const char* name;
    std::string bubblewrap;
    std::string dbus_proxy;
    std::string error;  // empty: usable
  };
  const std::string proxy = script("proxy", "exit 0");
  // Only the first line of the tool's stderr joins the reason, so "second line" does not appear;
  // with no output the reason ends without a colon. A folder exists but counts as not installed.
  const std::vector<Case> cases = {
      {"works", script("bwrap-ok", "exit 0"), proxy, ""},
      {"no user namespaces",
       script("bwrap-refused",
              "echo 'bwrap: No permissions to creating new namespace' >&2\n"
              "echo 'second line' >&2; exit 1"),
       proxy,
       "bubblewrap cannot make the namespaces: bwrap: No permissions to creating new namespace"},
      {"silent failure", script("bwrap-silent", "exit 1"), proxy,
       "bubblewrap cannot make the namespaces"},
      {"no bubblewrap", (dir_ / "missing").string(), proxy,
       (dir_ / "missing").string() + " is not installed"},
      {"no D-Bus proxy", script("bwrap-ok2", "exit 0"), (dir_ / "no-proxy").string(),
       (dir_ / "no-proxy").string() + " is not installed"},
      {"a folder", dir_.string(), proxy, dir_.string() + " is not installed"},
  };
  for (const auto& c : cases) {
    const Status probed = probe_web_sandbox(SandboxTools{c.bubblewrap, c.dbus_proxy});
    if (c.error.empty()) {
      EXPECT_TRUE(probed) << c.name << ": " << probed.error().message;
    } else {
      ASSERT_FALSE(probed) << c.name;
      EXPECT_EQ(probed.error().message, c.error) << c.name;
    }
  }
}

// The probe asks for what WebKit's launcher needs: all namespaces and a /proc of its own.
TEST_F(WebSandboxProbe, AsksForTheNamespacesWebKitUses) {
  const std::string args = (dir_ / "args").string();
  const std::string bubblewrap = script("bwrap-args", "echo \"$@\" > '" + args + "'");
  ASSERT_TRUE(probe_web_sandbox(SandboxTools{bubblewrap, script("proxy", "exit 0")}));
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "--unshare-all --die-with-parent --ro-bind / / --proc /proc --dev /dev -- "
            "/bin/true");
}

}  // namespace
}  // namespace quorvel::gtk
