// libFuzzer target for the deep-link handler: arbitrary links against a recording fake
// application. Aborts on any address outside the service origin and on anything handed
// to the external opener.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/service.h"
#include "navigation/deep_links.h"
#include "windows/main_window.h"
// The recording fake of the unit tests, compiled into this target (it needs no test framework).
#include "../unit/support/fake_shell_fake.cpp"

namespace {

constexpr std::string_view kPrefixes[] = {
    "quorvel://auth-callback?",
    "quorvel://integration-callback?",
    "quorvel://auth-callback/?",
    "quorvel://integration-callback?provider=slack&state=s&",
    "",
};

[[noreturn]] void fail_with(const char* what, std::string_view detail) {
  std::fprintf(stderr, "deep_link_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: which prefix, and which windows exist when the link arrives.
  const std::uint8_t control = data[0];
  std::string text(kPrefixes[(control & 0x7) % std::size(kPrefixes)]);
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);

  auto link = quorvel::url::parse(text);
  if (!link) return 0;

  quorvel::testing::FakeApp app;
  const std::string home = std::string(quorvel::service_address("/me").href());
  if (control & 0x08) app.add_window("main", home);
  if (control & 0x10) app.add_window("quick", home);
  if (control & 0x20) app.add_window("splash");

  const auto handling = quorvel::handle_deep_link(app.context, *link, quorvel::open_in_main_window);

  if (!app.uri_launcher.launched.empty()) fail_with("external opener used", text);
  bool navigated = false;
  for (const auto& [label, window] : app.shell.windows) {
    for (const auto& href : window.navigations) {
      navigated = true;
      if (label != "main" && label != "quick") fail_with("navigated an unexpected window", label);
      auto address = quorvel::url::parse(href);
      if (!address || !quorvel::is_same_origin(*address)) {
        fail_with("address outside the service origin", href);
      }
    }
  }
  if (navigated && handling != quorvel::LinkHandling::Handled) {
    fail_with("navigated for a link that was not handled", text);
  }
  return 0;
}
