// The Linux answers to the platform facts: language list, data root, executable path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "env_guard.h"
#include "shell/system.h"

namespace quorvel {
namespace {

// Table-driven tests set the locale and folder variables through an EnvironmentGuard, then compare
// what the shell functions return with the expected value in each row. An unset optional in a row
// means that the variable is unset, which is kept apart from one set to an empty string. The
// executable path test takes no input and checks the running test program itself.
struct EnvCase {
  std::optional<std::string> language, lc_all, lc_messages, lang;
  std::vector<std::string> expected;
};

class PreferredLanguageNames : public ::testing::TestWithParam<EnvCase> {};

TEST_P(PreferredLanguageNames, FromTheLocaleEnvironment) {
  const auto& c = GetParam();
  testing::EnvironmentGuard env;
  env.set_locale(c.language, c.lc_all, c.lc_messages, c.lang);
  EXPECT_EQ(shell::preferred_language_names(), c.expected);
}

using Names = std::vector<std::string>;

// The codeset and modifier are cut off, so de_DE.UTF-8@euro gives de_DE. A LANGUAGE of ":" has no
// usable entry and falls through to LANG. In the last row C.UTF-8 in LC_ALL gives an empty list
// although LANG names a language: the variable is chosen first, and C does not fall through.
INSTANTIATE_TEST_SUITE_P(
    Environment, PreferredLanguageNames,
    ::testing::Values(EnvCase{{}, {}, {}, {}, Names{}},
                      EnvCase{{}, {}, {}, "en_US.UTF-8", Names{"en_US"}},
                      EnvCase{{}, {}, {}, "de_DE.UTF-8@euro", Names{"de_DE"}},
                      EnvCase{{}, {}, {}, "de_DE@euro", Names{"de_DE"}},
                      EnvCase{{}, {}, {}, "vi", Names{"vi"}},
                      // The first variable that is set and non-empty wins.
                      EnvCase{{}, {}, "vi_VN.UTF-8", "en_US.UTF-8", Names{"vi_VN"}},
                      EnvCase{{}, "ja_JP.UTF-8", "vi_VN", "en_US", Names{"ja_JP"}},
                      EnvCase{"", "", "", "en_US", Names{"en_US"}},
                      // LANGUAGE is a list; all of its entries are kept, empty ones dropped.
                      EnvCase{"fr:en_GB.UTF-8::vi", {}, {}, "en_US", Names{"fr", "en_GB", "vi"}},
                      EnvCase{":", {}, {}, "en_US", Names{"en_US"}},
                      // The C locale names no language.
                      EnvCase{{}, {}, {}, "C", Names{}}, EnvCase{{}, {}, {}, "POSIX", Names{}},
                      EnvCase{{}, "C.UTF-8", {}, "en_US", Names{}}));

// The expected path is the complete data root, including the .local/share that is appended when
// HOME supplies the start.
struct RootCase {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // nullopt: the account's home from the password database
};

class UserDataRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(UserDataRoot, XdgDataHomeThenHome) {
  const auto& c = GetParam();
  testing::EnvironmentGuard env;
  env.set("XDG_DATA_HOME", c.xdg_data_home);
  env.set("HOME", c.home);
  const auto root = shell::user_data_root();
  ASSERT_TRUE(root.has_value());
  if (c.expected) {
    EXPECT_EQ(*root, std::filesystem::path(*c.expected));
  } else {
    // The account's home differs from machine to machine, so only the fixed tail .local/share and
    // an absolute path can be checked.
    EXPECT_TRUE(root->is_absolute()) << *root;
    EXPECT_EQ(root->filename(), "share");
    EXPECT_EQ(root->parent_path().filename(), ".local");
  }
}

// XDG_DATA_HOME is used as it stands, and an empty value counts as unset. When HOME is missing or
// relative as well, the last two rows expect the password database to supply the home.
INSTANTIATE_TEST_SUITE_P(
    Environment, UserDataRoot,
    ::testing::Values(RootCase{"/srv/data", "/home/u", "/srv/data"},
                      RootCase{{}, "/home/u", "/home/u/.local/share"},
                      RootCase{"", "/home/u", "/home/u/.local/share"},
                      // Relative values are ignored, as the base directory rules say.
                      RootCase{"relative/data", "/home/u", "/home/u/.local/share"},
                      RootCase{{}, {}, std::nullopt}, RootCase{{}, "relative", std::nullopt}));

TEST(RunningExecutablePath, IsThisTestBinary) {
  const auto path = shell::running_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  // This is the name of the built test program, so renaming that build target means changing it
  // here too.
  EXPECT_EQ(path->filename(), "linux_system_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

}  // namespace
}  // namespace quorvel
