// The checks of a window asked for, and the address it loads first, whichever shell asks.
#include "webshell/new_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::webshell {
namespace {

using shell::ContentSource;

// The caller says whether the label is taken; the check itself looks up no windows. An empty label
// is refused first, so the last row gets "needs a label" even though it is also marked as in use.
TEST(NewWindow, LabelChecks) {
  struct Case {
    std::string label;
    LabelInUse in_use;
    std::string error;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {"main", LabelInUse::No, ""},
           {"main", LabelInUse::Yes, "a window labelled \"main\" already exists"},
           {"", LabelInUse::No, "a window needs a label"},
           {"", LabelInUse::Yes, "a window needs a label"},
       }) {
    shell::WindowSettings settings;
    settings.label = c.label;
    const auto checked = check_label(settings, c.in_use);
    EXPECT_EQ(checked.has_value(), c.error.empty()) << c.label;
    // An accepted label is compared as an empty text, so a single column covers both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.label;
  }
}

TEST(NewWindow, FirstAddress) {
  struct Case {
    ContentSource source;
    std::string address;
    std::string expected;  // the address, or the error
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{
           {ContentSource::Embedded, "index.html", "quorvel-app://localhost/index.html", true},
           {ContentSource::Embedded, "/index.html", "quorvel-app://localhost/index.html", true},
           {ContentSource::Embedded, "missing.html", "no embedded asset \"missing.html\"", false},
           {ContentSource::Embedded, "https://example.com/", "no embedded asset \"https://example.com/\"",
            false},
           {ContentSource::Remote, "HTTPS://Example.com", "https://example.com/", true},
           {ContentSource::Remote, "https://example.com/a?b#c", "https://example.com/a?b#c", true},
           {ContentSource::Remote, "index.html", "not a valid address: \"index.html\"", false},
           {ContentSource::Remote, "", "not a valid address: \"\"", false},
       }) {
    shell::WindowSettings settings;
    settings.label = "w";
    settings.source = c.source;
    settings.address = c.address;
    const auto first = first_address(settings);
    // Checked first, so that the text compared below is known to be of the expected kind, address
    // or error.
    ASSERT_EQ(first.has_value(), c.accepted) << c.address;
    EXPECT_EQ(first ? *first : first.error().message, c.expected) << c.address;
  }
}

}  // namespace
}  // namespace quorvel::webshell
