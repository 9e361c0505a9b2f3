/*
 * Checks how fill_endpoint turns an update address template into a request address: known
 * placeholders are replaced by percent-encoded values, while unknown or unclosed ones stay in the
 * text as written.
 */
#include "update_package/endpoint.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvel::update {
namespace {

TEST(Endpoint, FillsEveryPlaceholderInBothForms) {
  const EndpointValues values{.target = "linux",
                              .arch = "x86_64",
                              .bundle_type = "versioned",
                              .current_version = "1.2.3-rc.1+b"};
  struct Case {
    const char* endpoint;
    const char* expected;
  };
  for (const Case& c : {
           // Braces may arrive percent-encoded, with hex digits in either case. The plus sign of
           // the version becomes %2B, since many servers read a bare plus in a query as a space.
           Case{"https://h/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}",
                "https://h/api/desktop/update/linux/x86_64/versioned"},
           Case{"https://h/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v={{current_version}}",
                "https://h/u/linux/x86_64?v=1.2.3-rc.1%2Bb"},
           Case{"https://h/{{target}}{{target}}/{{unknown}}", "https://h/linuxlinux/{{unknown}}"},
           Case{"https://h/{{target", "https://h/{{target"},
       }) {
    EXPECT_EQ(fill_endpoint(c.endpoint, values), c.expected) << c.endpoint;
  }
}

TEST(Endpoint, ValuesCannotAddPathOrQuery) {
  const EndpointValues values{
      .target = "../x", .arch = "a/b?c#d", .bundle_type = "", .current_version = ""};
  // The slashes, question mark and hash are encoded, so each value stays inside its own path
  // segment; dots pass unchanged.
  EXPECT_EQ(fill_endpoint("https://h/{{target}}/{{arch}}", values),
            "https://h/..%2Fx/a%2Fb%3Fc%23d");
}

}  // namespace
}  // namespace quorvel::update
