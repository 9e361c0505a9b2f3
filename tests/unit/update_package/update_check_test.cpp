#include "update_package/update_check.h"

#include <gtest/gtest.h>

#include "update_package/test_signer.h"

namespace quorvel::update {
namespace {

using test_signing::TestSigner;

TEST(UpdateCheck, PlatformKeysFromTheMostSpecific) {
  EXPECT_EQ(platform_keys({.target = "windows",
                           .arch = "x86_64",
                           .bundle_type = "nsis",
                           .current_version = "1.0.0"}),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys({.target = "linux",
                           .arch = "aarch64",
                           .bundle_type = "versioned",
                           .current_version = "1.0.0"}),
            (std::vector<std::string>{"linux-aarch64-versioned", "linux-aarch64"}));
}

TEST(UpdateCheck, EndpointAnswers) {
  const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
  const std::string offer = R"({"version":"1.2.0","platforms":{
      "linux-x86_64":{"url":"https://h/l.tar","signature":"L"},
      "windows-x86_64":{"url":"https://h/quorvel-desktop-1.2.0-setup.exe","signature":"W"}}})";
  // No Content: nothing newer, whatever the body.
  auto none = read_endpoint_answer(204, "", keys, "1.0.0");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto newer = read_endpoint_answer(200, offer, keys, "1.0.0");
  ASSERT_TRUE(newer) << newer.error().message;
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->file_name, "quorvel-desktop-1.2.0-setup.exe");
  EXPECT_EQ((*newer)->signature, "W");
  for (const char* current : {"1.2.0", "1.3.0", "1.2.0+build.5"}) {
    auto same = read_endpoint_answer(200, offer, keys, current);
    ASSERT_TRUE(same) << current;
    EXPECT_FALSE(same->has_value()) << current;
  }
  EXPECT_FALSE(read_endpoint_answer(200, "not json", keys, "1.0.0"));
  EXPECT_FALSE(read_endpoint_answer(200, R"({"version":"1.2.0","platforms":{
      "linux-x86_64":{"url":"https://h/l.tar","signature":"L"}}})",
                                    keys, "1.0.0"));
}

TEST(UpdateCheck, EndpointsAskedInOrderUntilOneAnswers) {
  const EndpointValues values{
      .target = "windows", .arch = "x86_64", .bundle_type = "nsis", .current_version = "1.0.0"};
  const std::string offer =
      R"({"version":"1.2.0","url":"https://h/quorvel-desktop-1.2.0-setup.exe","signature":"W"})";
  // Each endpoint's answer, by the address it was filled in to; an absent one fails.
  struct Case {
    std::vector<std::string> endpoints;
    std::vector<std::string> asked;
    const char* outcome;  // "update", "none" or the error's text
  } cases[] = {
      {{"https://a/{{target}}/{{current_version}}", "https://b/x"},
       {"https://a/windows/1.0.0"},
       "update"},
      {{"https://down/{{arch}}", "https://b/x"}, {"https://down/x86_64", "https://b/x"}, "update"},
      {{"https://nothing/{{bundle_type}}", "https://b/x"}, {"https://nothing/nsis"}, "none"},
      {{"https://down/1", "https://down/2"},
       {"https://down/1", "https://down/2"},
       "unreachable: https://down/2"},
      {{}, {}, "no update endpoint is configured"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto result = ask_endpoints(c.endpoints, values,
                                [&](const std::string& address) -> Result<EndpointAnswer> {
                                  asked.push_back(address);
                                  if (address.starts_with("https://down/"))
                                    return fail("unreachable: " + address);
                                  if (address.starts_with("https://nothing/"))
                                    return EndpointAnswer{204, ""};
                                  return EndpointAnswer{200, offer};
                                });
    EXPECT_EQ(asked, c.asked) << c.outcome;
    if (std::string_view(c.outcome) == "update") {
      ASSERT_TRUE(result && result->has_value()) << c.outcome;
      EXPECT_EQ((*result)->version, "1.2.0");
    } else if (std::string_view(c.outcome) == "none") {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.outcome);
    }
  }
}

TEST(UpdateCheck, PackageCheckBeforeDownloading) {
  const TestSigner signer;
  const std::string name = "quorvel-desktop-2.0.0-setup.exe";
  const std::optional<std::string> expected = name;
  const std::string signature = signer.sign("x", "file:" + name + "\tversion:2.0.0");
  shell::UpdateDescriptor update{.version = "2.0.0",
                                 .package_url = "https://h/d/" + name,
                                 .signature = signature,
                                 .file_name = name};
  auto check = prepare_package_check(signer.public_key_setting(), update, expected);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->signature.trusted_comment, "file:" + name + "\tversion:2.0.0");

  EXPECT_FALSE(prepare_package_check("not a key", update, expected));
  auto moved = update;
  moved.package_url = "https://h/d/q.exe";
  auto changed = prepare_package_check(signer.public_key_setting(), moved, expected);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "the package address changed");
  auto unsigned_update = update;
  unsigned_update.signature = "";
  EXPECT_FALSE(prepare_package_check(signer.public_key_setting(), unsigned_update, expected));
  // A platform the release builds nothing for accepts no package at all.
  EXPECT_FALSE(prepare_package_check(signer.public_key_setting(), update, std::nullopt));
}

// The package must be exactly the one the release names for this platform, architecture and
// version, whatever else a manifest entry points at (even a genuine, signed package).
TEST(UpdateCheck, PackageNameRule) {
  struct Case {
    const char* target;
    const char* arch;
    const char* file;
    bool accepted;
  };
  for (const Case& c : {
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64.tar", true},
           Case{"linux", "aarch64", "quorvel-desktop-2.0.0-linux-aarch64.tar", true},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-setup.exe", true},
           // another architecture
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-aarch64.tar", false},
           Case{"linux", "aarch64", "quorvel-desktop-2.0.0-linux-x86_64.tar", false},
           // another platform
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-setup.exe", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64.tar", false},
           Case{"windows", "aarch64", "quorvel-desktop-2.0.0-setup.exe", false},
           // another version
           Case{"linux", "x86_64", "quorvel-desktop-1.9.0-linux-x86_64.tar", false},
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0.1-linux-x86_64.tar", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.00-setup.exe", false},
           // suffixes and prefixes
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64.tar.gz", false},
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-setup.exe.tar", false},
           Case{"windows", "x86_64", "xquorvel-desktop-2.0.0-setup.exe", false},
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-x86_64-unmanaged.tar", false},
           // case
           Case{"linux", "x86_64", "quorvel-desktop-2.0.0-linux-X86_64.tar", false},
           Case{"windows", "x86_64", "quorvel-desktop-2.0.0-Setup.exe", false},
           Case{"windows", "x86_64", "Quorvel-Desktop-2.0.0-setup.EXE", false},
       }) {
    const TestSigner signer;
    const std::string file = c.file;
    const shell::UpdateDescriptor update{
        .version = "2.0.0",
        .package_url = "https://downloads.example/quorvel/2.0.0/" + file,
        .signature = signer.sign("x", "file:" + file + "\tversion:2.0.0"),
        .file_name = file};
    const auto expected = expected_package_name(c.target, c.arch, "2.0.0");
    const auto check = prepare_package_check(signer.public_key_setting(), update, expected);
    EXPECT_EQ(check.has_value(), c.accepted) << c.target << " " << c.arch << " " << file;
    if (!c.accepted && !check) {
      EXPECT_TRUE(check.error().message.starts_with("the package " + file + " is not the one"))
          << check.error().message;
    }
  }
}

}  // namespace
}  // namespace quorvel::update
