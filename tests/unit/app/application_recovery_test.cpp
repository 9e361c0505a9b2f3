// The application's set-up wires recovery in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/application.h"
#include "app_test_support.h"
#include "env_guard.h"
#include "fake_shell.h"
#include "recovery/recovery.h"
#include "temp_data_home.h"

namespace quorvel::recovery {
namespace {

using namespace std::chrono_literals;
using shell::LoadFailure;
using shell::LoadFailureKind;
using testing::expand;
using testing::FakeApp;
using testing::parse_url;
using Calls = std::vector<std::string>;

LoadFailure failure(LoadFailureKind kind, int status = 0, std::string_view href = "{S}/me") {
  return LoadFailure{kind, status, parse_url(expand(href)), "refused"};
}

// The set-up sequence wires recovery in: a main window that cannot load its first page
// retires the splash as a loaded page does.
TEST(RecoveryInTheApplication, TheSplashFinishesWhenTheMainWindowShowsTheOfflinePage) {
  testing::TempDataHome home;
  testing::EnvironmentGuard env;
  FakeApp app({"/usr/bin/quorvel-desktop"});
  ASSERT_TRUE(run_setup(app.context).has_value());
  ASSERT_TRUE(app.context.recovery);
  ASSERT_TRUE(app.shell.has_window("splash"));
  auto listener = make_window_event_listener(app.context);
  listener.on_load_failed("main", failure(LoadFailureKind::NoConnection));
  EXPECT_EQ(app.shell.window("main").substitute_pages.size(), 1u);
  EXPECT_EQ(app.shell.window("splash").scripts,
            Calls{"document.documentElement.dataset.ready = 'true'"});
  // The splash finishes on the loop's 200 ms timer (the fake's clock).
  EXPECT_EQ(app.shell.advance(200ms), 1u);
  EXPECT_FALSE(app.shell.has_window("splash"));
  EXPECT_TRUE(app.shell.window("main").visible);
  // The overlay is set up to show nothing of its own.
  listener.on_load_failed("notify",
                          failure(LoadFailureKind::NoConnection, 0, "{S}/desktop/notify"));
  EXPECT_EQ(app.shell.window("notify").substitute_pages.at(0), empty_page_html());
}

}  // namespace
}  // namespace quorvel::recovery
