#include "core/service.h"

#include <gtest/gtest.h>

#include <string>

#include "app_test_support.h"
#include "core/build_config.h"

namespace quorvel {
namespace {

using testing::expand;

TEST(ServiceAddress, IsTheOriginFollowedByThePath) {
  EXPECT_EQ(service_address("/me").href(), expand("{S}/me"));
  const auto tasks = service_address("/me/tasks?new=1");
  EXPECT_EQ(tasks.href(), expand("{S}/me/tasks?new=1"));
  EXPECT_EQ(tasks.pathname(), "/me/tasks");
  EXPECT_EQ(tasks.query(), "new=1");
  EXPECT_EQ(service_address("/").origin().serialize(), build::service_origin);
}

TEST(ServiceAddress, EveryRouteParses) {
  for (std::string_view route :
       {routes::root, routes::home, routes::request_composer, routes::task_composer, routes::tasks,
        routes::quick_capture, routes::task_preview, routes::notify, routes::auth_callback,
        routes::slack_callback, routes::slack_org_callback, routes::desktop_oauth,
        routes::download}) {
    const auto address = service_address(route);
    EXPECT_TRUE(is_same_origin(address)) << route;
    EXPECT_EQ(address.href(), expand("{S}") + std::string(route)) << route;
  }
}

TEST(ServiceAddressDeathTest, AnAddressThatDoesNotParseEndsTheProcess) {
  // Text after the origin that is not a path turns the port into garbage.
  EXPECT_DEATH(service_address(":not-a-port/"), "valid quorvel URL");
}

// The default port only belongs to the service origin when the origin has no port of its own.
bool origin_has_port() {
  return build::service_origin != "https://" + std::string(build::service_host);
}

struct HostCase {
  std::string pattern;  // {S} service origin, {H} service host
  bool same_origin;
  bool service_host;
};

class ServiceTests : public ::testing::TestWithParam<HostCase> {};

TEST_P(ServiceTests, SameOriginAndServiceHost) {
  const auto& c = GetParam();
  const auto address = url::parse(expand(c.pattern));
  ASSERT_TRUE(address.has_value()) << c.pattern;
  EXPECT_EQ(is_same_origin(*address), c.same_origin) << address->href();
  EXPECT_EQ(is_service_host(*address), c.service_host) << address->href();
}

std::vector<HostCase> host_cases() {
  std::vector<HostCase> cases = {
      {"{S}/me", true, true},
      {"{S}/", true, true},
      {"{S}", true, true},
      {"{S}/me/tasks?new=1#x", true, true},
      // Credentials, path, query and fragment are not looked at.
      {"https://user:secret@" + expand("{S}").substr(8) + "/x", true, true},
      // Any other port: not the origin, still the service host.
      {"https://{H}:8444/", false, true},
      {"https://{H}:1/me", false, true},
      // Not https.
      {"http://{H}/", false, false},
      {"http://{H}:8444/", false, false},
      {"wss://{H}/", false, false},
      {"ftp://{H}/", false, false},
      // Subdomains pass the service-host test only.
      {"https://a.{H}/", false, true},
      {"https://deep.er.{H}:8444/me", false, true},
      // A host that merely ends with the service host, or a bare dot before it.
      {"https://x{H}/", false, false},
      {"https://.{H}/", false, false},
      {"https://{H}./", false, false},
      {"https://{H}.evil.example/", false, false},
      {"https://evil.example/{H}", false, false},
      // The parser lower-cases the host before the comparison.
      {"HTTPS://A.{H}/", false, true},
      // Opaque origins equal nothing.
      {"data:text/html,{H}", false, false},
      {"about:blank", false, false},
      {"quorvel://auth-callback?host={H}", false, false},
      {"blob:https://evil.example/1", false, false},
  };
  if (origin_has_port()) {
    cases.push_back({"https://{H}/", false, true});
    cases.push_back({"https://{H}:443/", false, true});
  } else {
    cases.push_back({"https://{H}:443/", true, true});
  }
  // Upper case in the address text.
  std::string upper = expand("{S}/me");
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  cases.push_back({upper, true, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Addresses, ServiceTests, ::testing::ValuesIn(host_cases()));

}  // namespace
}  // namespace quorvel
