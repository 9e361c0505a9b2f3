// The permission rule every shell asks: notifications for the service's top frame, nothing
// else for anyone.
#include "core/permission_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_config.h"

namespace quorvel {
namespace {

const std::string kService = std::string(build::service_origin);

// One row per test. The name serves twice, as the failure message and, once cleaned up, as part of
// the test's name.
struct PermissionCase {
  const char* name;
  PermissionKind kind;
  // Takes more than a bare origin: a full page address with path and query is allowed as well,
  // while "null" and an empty string are denied.
  std::string origin;
  // Sub is denied even when the iframe is of the service origin itself.
  RequestingFrame frame;
  PermissionDecision decision;
};

class PermissionRule : public testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionRule, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(decide_permission(c.kind, c.origin, c.frame), c.decision) << c.name;
}

using enum PermissionKind;
using enum RequestingFrame;
using enum PermissionDecision;

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionRule,
    testing::Values(
        PermissionCase{"service notifications", Notifications, kService, Top, Allow},
        PermissionCase{"service page address", Notifications, kService + "/me/tasks?x=1", Top,
                       Allow},
        PermissionCase{"service iframe", Notifications, kService, Sub, Deny},
        PermissionCase{"another origin", Notifications, "https://other.test", Top, Deny},
        PermissionCase{"a subdomain", Notifications, "https://a.localhost:47443", Top, Deny},
        PermissionCase{"the service host over http", Notifications,
                       "http://" + std::string(build::service_host), Top, Deny},
        PermissionCase{"an opaque origin", Notifications, "null", Top, Deny},
        PermissionCase{"no origin", Notifications, "", Top, Deny},
        PermissionCase{"service camera", Camera, kService, Top, Deny},
        PermissionCase{"service microphone", Microphone, kService, Top, Deny},
        PermissionCase{"service location", Location, kService, Top, Deny},
        PermissionCase{"anything else", Other, kService, Top, Deny},
        PermissionCase{"camera elsewhere", Camera, "https://other.test", Sub, Deny}),
    [](const testing::TestParamInfo<PermissionCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "service iframe" becomes
      // "service_iframe". Names must stay unique after the replacement: "a b" and "a-b" would
      // collide.
      std::string name = info.param.name;
      // The cast below matters because std::isalnum is undefined for negative char values other
      // than EOF.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace quorvel
