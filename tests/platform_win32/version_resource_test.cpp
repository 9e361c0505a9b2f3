// The build's version as Windows reads it back: the program's and the installer's version
// resources (GetFileVersionInfoW) and the installer's file name.
#include <gtest/gtest.h>

#include <windows.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/win32/text_win32.h"
#include "wine_test_support.h"

namespace quorvel::win32 {
namespace {

using testing::test_program_directory;

// Four 16-bit fields, because the fixed version block packs two of them into each DWORD. They
// default to 0, so a build number that is not filled in compares equal to a resource's 0.
struct NumericVersion {
  std::uint16_t major = 0, minor = 0, patch = 0, build = 0;
  friend bool operator==(const NumericVersion&, const NumericVersion&) = default;
};

void PrintTo(const NumericVersion& v, std::ostream* out) {
  *out << v.major << '.' << v.minor << '.' << v.patch << '.' << v.build;
}

// major.minor.patch of a semantic version, the pre-release left out, build number 0.
NumericVersion numeric_part(std::string_view version) {
  NumericVersion result;
  std::uint16_t* fields[] = {&result.major, &result.minor, &result.patch};
  const char* at = version.data();
  const char* end = version.data() + version.size();
  for (std::uint16_t* field : fields) {
    // from_chars stops at the first character that is not a digit: "1.4.2-beta" gives 1, 4 and 2,
    // and "-beta" is not read. A part above 65535 reports an error and fails the expectation.
    auto [next, error] = std::from_chars(at, end, *field);
    EXPECT_EQ(error, std::errc()) << version;
    // Stays at the end when the text runs out, so the next round parses an empty range and reports
    // an error instead of reading past the string.
    at = next < end ? next + 1 : end;  // past the '.'
  }
  return result;
}

struct VersionResource {
  NumericVersion file;
  NumericVersion product;
  std::string file_version;  // the StringFileInfo texts
  std::string product_version;
};

// Gives nullopt when the file has no version resource or one of its blocks cannot be read.
// VerQueryValueW hands out pointers into data, so the texts are copied into strings before data
// goes.
std::optional<VersionResource> read_version_resource(const std::filesystem::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\\" asks for the fixed block. Its length is in bytes and is checked before the
  // structure is read.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof *fixed)
    return std::nullopt;
  // The high word comes first: 0x00010004 and 0x00020000 unpack to 1.4.2.0.
  const auto numeric = [](DWORD most, DWORD least) {
    return NumericVersion{HIWORD(most), LOWORD(most), HIWORD(least), LOWORD(least)};
  };
  VersionResource resource;
  resource.file = numeric(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  resource.product = numeric(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  // The first translation names the string table (language and code page).
  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof *translation)
    return std::nullopt;
  const auto text = [&](const wchar_t* name) -> std::string {
    wchar_t path[64];
    // Language 0x0409 and code page 0x04b0 give \StringFileInfo\040904b0\FileVersion. The zero
    // padding matters, as the table's key is eight hex digits.
    swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->code_page, name);
    wchar_t* value = nullptr;
    UINT units = 0;
    // A missing text becomes a readable value that cannot match a version, so the test fails with
    // a message instead of following a null pointer.
    if (!VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &units) ||
        value == nullptr)
      return "(missing)";
    return utf16_to_utf8(value).value_or("(not UTF-16)");
  };
  resource.file_version = text(L"FileVersion");
  resource.product_version = text(L"ProductVersion");
  return resource;
}

struct Artifact {
  const char* name;
  // A function rather than a path, so the path is worked out when a test calls it and not while
  // the tests are being registered.
  std::filesystem::path (*path)();
};

std::filesystem::path program_path() {
  // lexically_normal folds the ".." parts without touching the disk, so a file that does not exist
  // still has a path to show in the failure.
  return (test_program_directory() / QUORVEL_PROGRAM_FROM_TESTS).lexically_normal();
}
std::filesystem::path installer_path() {
  return (test_program_directory() / QUORVEL_INSTALLER_FROM_TESTS).lexically_normal();
}

class BuildVersion : public ::testing::TestWithParam<Artifact> {};

TEST_P(BuildVersion, VersionResourceCarriesTheBuildVersion) {
  const std::filesystem::path file = GetParam().path();
  auto resource = read_version_resource(file);
  ASSERT_TRUE(resource.has_value()) << "no version resource in " << file.string();
  const NumericVersion expected = numeric_part(identity::version);
  EXPECT_EQ(resource->file, expected);
  EXPECT_EQ(resource->product, expected);
  // The texts must match the version in full, including a pre-release part, which the numeric
  // fields above leave out.
  EXPECT_EQ(resource->file_version, identity::version);
  EXPECT_EQ(resource->product_version, identity::version);
}

INSTANTIATE_TEST_SUITE_P(ProgramAndInstaller, BuildVersion,
                         ::testing::Values(Artifact{"program", program_path},
                                           Artifact{"installer", installer_path}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuildVersion, InstallerIsNamedAfterTheBuildVersion) {
  const auto installer = installer_path();
  EXPECT_EQ(installer.filename().string(),
            "quorvel-desktop-" + std::string(identity::version) + "-setup.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(installer)) << installer.string();
}

}  // namespace
}  // namespace quorvel::win32
