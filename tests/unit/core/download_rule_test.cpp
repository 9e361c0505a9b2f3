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

// Held as a std::string so that the cases below can append paths to it with +.
const std::string kService = std::string(build::service_origin);

// Starts from an accepted request, a click on /me for a 12-byte file, and departs from it row by
// row. No row breaks two conditions at once, so the table does not settle which verdict wins when
// several apply.
TEST(DownloadRule, SavesOnlyWhatTheUserStartedInAServicePage) {
  struct Case {
    const char* name;
    // The page that asks. It has to be of the service origin even when the file itself is, and an
    // empty string, for no page yet, is refused as NotFromTheService.
    std::string page;
    // May be text that does not parse: "::" has to come back as the verdict NotFromTheService.
    std::string address;
    bool top_frame;
    Initiator initiator;
    // 0 stands for an unknown length and is still saved. The bound is inclusive:
    // max_download_bytes gives Save, one byte more gives TooLarge.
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
      // Exports a page makes itself: a blob: carries the origin of the page that made it, a
      // data: address none, so it is the asking page's.
      {"the service's blob", kService + "/me", "blob:" + kService + "/4f1c-9e", true,
       Initiator::User, 0, DownloadVerdict::Save},
      {"another origin's blob", kService + "/me", "blob:https://a.localhost:47443/4f1c", true,
       Initiator::User, 0, DownloadVerdict::NotFromTheService},
      {"an opaque blob", kService + "/me", "blob:null/4f1c", true, Initiator::User, 0,
       DownloadVerdict::NotFromTheService},
      {"a data export", kService + "/me", "data:text/csv,a%2Cb", true, Initiator::User, 0,
       DownloadVerdict::Save},
      {"a data export in a frame", kService + "/me", "data:text/csv,a", false, Initiator::User,
       0, DownloadVerdict::InAFrame},
      {"a data export by script", kService + "/me", "data:text/csv,a", true, Initiator::Page, 0,
       DownloadVerdict::NoUserGesture},
      {"a data export of another site's page", "https://other.test/", "data:text/csv,a", true,
       Initiator::User, 0, DownloadVerdict::NotFromTheService},
      {"a blob export by script", kService + "/me", "blob:" + kService + "/4f1c", true,
       Initiator::Page, 0, DownloadVerdict::NoUserGesture},
      {"javascript: is no export", kService + "/me", "javascript:alert(1)", true,
       Initiator::User, 0, DownloadVerdict::NotFromTheService},
  };
  for (const auto& c : cases) {
    // The values are positional. page and address are both strings, so swapping them would still
    // compile and only show up as wrong verdicts.
    const DownloadRequest request{c.page, c.address, c.top_frame, c.initiator, c.length};
    EXPECT_EQ(decide_download(request), c.verdict) << c.name;
    // Checks both directions: Save must have an empty reason, and each refusal in the table must
    // have some text. For TooLarge both sides are false, so a missing reason fails here even when
    // the verdict is right.
    EXPECT_EQ(refusal_reason(c.verdict).empty(), c.verdict == DownloadVerdict::Save) << c.name;
  }
}

// The answer depends on the kind of address alone, with no page or origin passed in. A file of the
// service is therefore false here although decide_download saves it, and an empty address is false
// too.
TEST(DownloadRule, OnlyBlobAndDataAddressesAreExportsOfThePage) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"blob:" + kService + "/4f1c", true},
      {"data:text/plain,hi", true},
      {"DATA:text/plain,hi", true},  // schemes are case-insensitive
      {kService + "/files/report.txt", false},
      {"javascript:void(0)", false},
      {"about:blank", false},
      {"", false},
  };
  // The trailing underscore is needed because export is a C++ keyword.
  for (const auto& [address, export_] : cases) EXPECT_EQ(is_page_made_export(address), export_) << address;
}

}  // namespace
}  // namespace quorvel
