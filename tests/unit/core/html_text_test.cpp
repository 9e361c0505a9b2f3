// HTML escaping: each special character, mixed text, and text left as it is.
#include "core/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};

class HtmlEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscape, Table) { EXPECT_EQ(html_escape(GetParam().text), GetParam().escaped); }

INSTANTIATE_TEST_SUITE_P(
    Texts, HtmlEscape,
    ::testing::Values(EscapeCase{"", ""}, EscapeCase{"plain text 123", "plain text 123"},
                      EscapeCase{"&", "&amp;"}, EscapeCase{"<", "&lt;"}, EscapeCase{">", "&gt;"},
                      EscapeCase{"\"", "&quot;"},
                      // An entity already in the text is text: its ampersand is escaped too.
                      EscapeCase{"&amp;", "&amp;amp;"},
                      EscapeCase{"\"><script>alert(1)</script>",
                                 "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
                      // Single quotes and UTF-8 pass through unchanged.
                      EscapeCase{"it's \xe3\x81\x82", "it's \xe3\x81\x82"},
                      EscapeCase{std::string("a\0b", 3), std::string("a\0b", 3)}));

}  // namespace
}  // namespace quorvel
