// The download rule every shell asks: only a click in the top frame of a service page, for a
// file of the service, up to the size bound.
#include "core/download_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_config.h"

namespace quorvel {
namespace {

using shell::Initiator;

const std::string kService = std::string(build::service_origin);

TEST(DownloadRule, SavesOnlyWhatTheUserStartedInAServicePage) {
  struct Case {
    const char* name;
    std::string page;
    std::string address;
    bool top_frame;
    Initiator initiator;
    std::uint64_t length;
    DownloadVerdict verdict;
  };
  const std::string file = kService + "/files/report.txt";
  const std::vector<Case> cases = {
      {"click in a service page", kService + "/me", file, true, Initiator::User, 12,
       DownloadVerdict::Save},
      {"unknown length", kService + "/me", file, true, Initiator::User, 0, DownloadVerdict::Save},
      {"at the bound", kService + "/me", file, true, Initiator::User, max_download_bytes,
       DownloadVerdict::Save},
      {"past the bound", kService + "/me", file, true, Initiator::User, max_download_bytes + 1,
       DownloadVerdict::TooLarge},
      {"no gesture", kService + "/me", file, true, Initiator::Page, 12,
       DownloadVerdict::NoUserGesture},
      {"an iframe's response", kService + "/me", file, false, Initiator::User, 12,
       DownloadVerdict::InAFrame},
      {"another origin's file", kService + "/me", "https://other.test/f.txt", true, Initiator::User,
       12, DownloadVerdict::NotFromTheService},
      {"a subdomain's file", kService + "/me", "https://a.localhost:47443/f", true, Initiator::User,
       12, DownloadVerdict::NotFromTheService},
      {"from another origin's page", "https://other.test/me", file, true, Initiator::User, 12,
       DownloadVerdict::NotFromTheService},
      {"no page yet", "", file, true, Initiator::User, 12, DownloadVerdict::NotFromTheService},
      {"not an address", kService + "/me", "::", true, Initiator::User, 12,
       DownloadVerdict::NotFromTheService},
  };
  for (const auto& c : cases) {
    const DownloadRequest request{c.page, c.address, c.top_frame, c.initiator, c.length};
    EXPECT_EQ(decide_download(request), c.verdict) << c.name;
    EXPECT_EQ(refusal_reason(c.verdict).empty(), c.verdict == DownloadVerdict::Save) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
