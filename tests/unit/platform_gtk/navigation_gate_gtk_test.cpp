// The GTK shell's own gate: a popup's navigations (the shared rules are tested with the
// web-view layer).
#include "platform/gtk/navigation_gate_gtk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"

namespace quorvel::gtk {
namespace {

// Puts each address of one table through decide_popup_navigation twice, with the web sandbox on
// and then off, and compares both decisions. For the second call it also compares the exact text
// written to stderr. The service's addresses are built from the build configuration, so the table
// holds for whichever host is configured.
const std::string kServicePage = std::string(build::service_origin) + "/me";

// A popup browses the web; without the sandbox only the service's own sites.
TEST(PopupGate, WebOnlyAndWithoutTheSandboxTheServiceOnly) {
  struct Case {
    std::string uri;
    shell::NavigationDecision on;
    shell::NavigationDecision off;
  };
  using shell::NavigationDecision;
  const std::string host(build::service_host);
  // With the sandbox off, the scheme and the end of the host both count: a subdomain of the
  // service passes, while plain http and a host that merely begins with the service's name are
  // cancelled.
  const std::vector<Case> cases = {
      {kServicePage, NavigationDecision::Allow, NavigationDecision::Allow},
      {"https://a." + host + "/x", NavigationDecision::Allow, NavigationDecision::Allow},
      {"https://example.org/", NavigationDecision::Allow, NavigationDecision::Cancel},
      {"http://" + host + "/", NavigationDecision::Allow, NavigationDecision::Cancel},
      {"https://" + host + ".evil.example/", NavigationDecision::Allow, NavigationDecision::Cancel},
      {"mailto:a@example.com", NavigationDecision::Cancel, NavigationDecision::Cancel},
      {"file:///etc/passwd", NavigationDecision::Cancel, NavigationDecision::Cancel},
      {"quorvel-app://localhost/index.html", NavigationDecision::Cancel,
       NavigationDecision::Cancel},
      {"not a url", NavigationDecision::Cancel, NavigationDecision::Cancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_popup_navigation(c.uri.c_str(), shell::WebSandbox::On), c.on) << c.uri;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decide_popup_navigation(c.uri.c_str(), shell::WebSandbox::Off), c.off) << c.uri;
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The log line is expected just where switching the sandbox off turns Allow into Cancel.
    // Addresses cancelled in both states, such as file: or mailto:, must stay silent.
    const bool refused_site = c.on == NavigationDecision::Allow && c.off == NavigationDecision::Cancel;
    EXPECT_EQ(logged, refused_site ? "[quorvel] refused to load another site in a popup without "
                                     "the web sandbox\n"
                                   : "")
        << c.uri;
  }
  // A null address is cancelled like any other that cannot be read as a web URL.
  EXPECT_EQ(decide_popup_navigation(nullptr, shell::WebSandbox::On), NavigationDecision::Cancel);
}

}  // namespace
}  // namespace quorvel::gtk
