// A language's tag and the tag's language are one table read both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalog.h"

namespace quorvel {
namespace {

struct TagCase {
  Language language;
  const char* tag;
};

class LanguageTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(LanguageTags, TagAndBack) {
  const TagCase& c = GetParam();
  EXPECT_EQ(language_tag(c.language), c.tag);
  EXPECT_EQ(language_from_names(std::vector<std::string>{c.tag}), c.language);
  // The tag a page's lang attribute gets is also what the preference list names, with a region.
  EXPECT_EQ(language_from_names(std::vector<std::string>{std::string(c.tag) + "-XX"}), c.language);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageTags,
                         ::testing::Values(TagCase{Language::Japanese, "ja"},
                                           TagCase{Language::English, "en"},
                                           TagCase{Language::Vietnamese, "vi"}));

TEST(LanguageTags, NoPreferenceOrAnUnknownOneGivesTheDefaultLanguage) {
  EXPECT_EQ(language_from_names({}), default_language);
  EXPECT_EQ(language_from_names(std::vector<std::string>{"de-DE"}), default_language);
  EXPECT_EQ(default_language, Language::Japanese);
}

}  // namespace
}  // namespace quorvel
