// The probe that decides whether WebKit's sandbox is switched on: bubblewrap stand-ins that
// succeed, fail or are missing.
#include "platform/gtk/web_sandbox_gtk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::gtk {
namespace {

// Runs the sandbox probe against small shell scripts that stand in for bubblewrap and the D-Bus
// proxy, and compares the exact error texts it returns. Each test gets its own temporary folder,
// made before it and removed after it, where the scripts, marker files and sockets live. The probe
// is driven both as one call and as a start followed by a finish, and the display check is also
// called on its own.
class WebSandboxProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-sandbox-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path of a runnable script. The temporary stream closes at the end of its
  // statement, which matters because Linux refuses to execute a file that is still open for
  // writing.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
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
  // The refusing script writes two lines to stderr and only the first ends up in the message; with
  // no output the message has no colon part. The folder in the last row has mode 0700, so it would
  // pass a bare execute-permission check, yet it must not count as installed.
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
    const Status probed = probe_web_sandbox(SandboxTools{c.bubblewrap, c.dbus_proxy}, SandboxDisplay{});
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
  // The script records its arguments and ends with echo's status 0, so the probe succeeds as well.
  // echo joins them with single spaces, so the comparison below fixes their order but not where
  // one argument ends.
  const std::string bubblewrap = script("bwrap-args", "echo \"$@\" > '" + args + "'");
  ASSERT_TRUE(probe_web_sandbox(SandboxTools{bubblewrap, script("proxy", "exit 0")}, SandboxDisplay{}));
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "--unshare-all --die-with-parent --ro-bind / / --proc /proc --dev /dev -- "
            "/bin/true");
}

// Started early, the probe's bubblewrap runs while the start-up goes on, and its answer is the
// one the whole probe gives.
TEST_F(WebSandboxProbe, StartedEarlyRunsMeanwhileWithTheSameAnswer) {
  const auto started = dir_ / "started";
  const auto release = dir_ / "release";
  const std::string waits = script(
      "bwrap-waits", "touch '" + started.string() + "'\nwhile [ ! -e '" + release.string() +
                         "' ]; do sleep 0.01; done\nexit 0");
  const std::string proxy = script("proxy", "exit 0");
  // If this call waited for bubblewrap to end, the test would not get past it, because the release
  // file is made further down.
  start_web_sandbox_probe(SandboxTools{waits, proxy});
  // The probe is running before anyone waits for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Starting a process takes an unknown time, so the marker is polled every 5 ms; the limit of 60
  // s turns a start that never happens into a failure instead of a hang.
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(started)) << "bubblewrap did not start with the probe";
  // The release has to come before the finish, which needs the script's exit for its answer.
  std::ofstream(release).close();
  EXPECT_TRUE(finish_web_sandbox_probe(SandboxDisplay{}));

  struct Case {
    const char* name;
    std::string bubblewrap;
    std::string error;  // empty: usable
  };
  const std::vector<Case> cases = {
      {"refused", script("bwrap-refused", "echo 'bwrap: no namespaces' >&2; exit 1"),
       "bubblewrap cannot make the namespaces: bwrap: no namespaces"},
      {"missing", (dir_ / "missing").string(), (dir_ / "missing").string() + " is not installed"},
      {"works", script("bwrap-ok", "exit 0"), ""},
  };
  for (const auto& c : cases) {
    // Even a missing bubblewrap is reported by the finish, not here. Repeating the pair also shows
    // that one finished probe does not change the answer of the next.
    start_web_sandbox_probe(SandboxTools{c.bubblewrap, proxy});
    const Status probed = finish_web_sandbox_probe(SandboxDisplay{});
    if (c.error.empty()) {
      EXPECT_TRUE(probed) << c.name << ": " << probed.error().message;
    } else {
      ASSERT_FALSE(probed) << c.name;
      EXPECT_EQ(probed.error().message, c.error) << c.name;
    }
  }
}

// The web process reaches the display only where WebKit's sandbox gives it the socket; where it
// cannot, the probe says so before bubblewrap is even asked (the display case never runs it).
TEST_F(WebSandboxProbe, SwitchesOffWhereTheWebProcessCouldNotReachTheDisplay) {
  // Binding creates the socket file and closing the descriptor leaves it there, so each path is a
  // real socket with nobody listening. The rows that expect success therefore rest on the file,
  // not on a connection.
  const auto make_socket = [](const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  };
  const auto runtime = dir_ / "runtime";
  const auto x_sockets = dir_ / "x11";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(x_sockets);
  make_socket(runtime / "wayland-1");
  make_socket(x_sockets / "X7");
  std::ofstream(runtime / "wayland-2") << "not a socket";
  using Kind = SandboxDisplay::Kind;
  struct Case {
    const char* name;
    Kind kind;
    std::string x_display;
    std::string wayland_display;
    std::string error;  // empty: reached
  };
  const std::string rt = runtime.string();
  const std::string xs = x_sockets.string();
  // The display number picks the X socket: :7 and :7.0 both lead to X7, the screen part being
  // dropped, while :8 looks for X8, which was not made. The X11 row with wayland-9 passes because
  // that name plays no part there, and localhost:10.0 needs no socket file. An empty Wayland name
  // stands for wayland-0.
  const std::vector<Case> cases = {
      {"wayland by name", Kind::Wayland, "", "wayland-1", ""},
      {"wayland by path", Kind::Wayland, "", rt + "/wayland-1",
       "the compositor's socket (WAYLAND_DISPLAY=" + rt +
           "/wayland-1) is not a name in the runtime folder"},
      {"wayland default name, none there", Kind::Wayland, "", "",
       "the compositor's socket wayland-0 is not in the runtime folder " + rt},
      {"wayland name of a plain file", Kind::Wayland, "", "wayland-2",
       "the compositor's socket wayland-2 is not in the runtime folder " + rt},
      {"local X server", Kind::X11, ":7", "", ""},
      {"local X server and screen", Kind::X11, ":7.0", "wayland-9", ""},
      {"local X server without a socket file", Kind::X11, ":8", "",
       "the X server of DISPLAY=:8 has no socket file " + xs + "/X8"},
      {"X server over the network", Kind::X11, "localhost:10.0", "", ""},
      {"no display", Kind::Other, "", "", ""},
  };
  // A bubblewrap that fails every time shows where an error comes from: a display that is reached
  // gives bubblewrap's message, one that is not gives the display's.
  const std::string unusable = script("bwrap-never", "exit 1");
  for (const auto& c : cases) {
    const SandboxDisplay display{c.kind, c.x_display, c.wayland_display, rt, xs};
    const Status reached = sandbox_reaches_display(display);
    const Status probed = probe_web_sandbox(SandboxTools{unusable, unusable}, display);
    if (c.error.empty()) {
      EXPECT_TRUE(reached) << c.name << ": " << reached.error().message;
      ASSERT_FALSE(probed) << c.name;
      EXPECT_EQ(probed.error().message, "bubblewrap cannot make the namespaces") << c.name;
    } else {
      ASSERT_FALSE(reached) << c.name;
      EXPECT_EQ(reached.error().message, c.error) << c.name;
      ASSERT_FALSE(probed) << c.name;
      EXPECT_EQ(probed.error().message, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::gtk
