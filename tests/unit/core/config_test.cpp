/*
 * Checks what build_configuration() returns and what assets::find() serves against fixed
 * expectations. The tests that look at the configuration build a fresh one, so they can run in any
 * order. Embedded files are compared byte for byte with the source tree, which must therefore be
 * present at run time below QUORVEL_TESTDATA_DIR. png_header reads just enough of an image to
 * check its size and pixel format, while the splash page is searched as plain text, so a change of
 * spacing in the HTML can fail its test.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/build_config.h"

namespace quorvel {
namespace {

// The leading IHDR fields in file order. png_header fills them by position, so swapping width and
// height here would swap the results without a compile error.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
};

std::optional<PngHeader> png_header(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes are the signature (8), the chunk length (4), the type (4), the 13 bytes of IHDR data
  // and the CRC (4). The size is tested first, which keeps the comparison and the fixed offsets
  // below inside the span.
  if (bytes.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
    return std::nullopt;
  // The type follows the 8 signature bytes and the 4 length bytes. PNG requires IHDR to be the
  // first chunk, so no search is needed.
  if (std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") return std::nullopt;
  // PNG stores integers with the high byte first: 00 00 04 00 gives 4 << 8 = 1024.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  return PngHeader{be32(16), be32(20), bytes[24], bytes[25]};
}

TEST(Configuration, IdentityAndServiceSettings) {
  const Configuration config = build_configuration();
  EXPECT_EQ(config.product_name, "quorvel");
  EXPECT_EQ(config.version, "0.2.7");
  EXPECT_EQ(config.identifier, "com.quorvel.desktop");
  EXPECT_EQ(config.package_name, "quorvel-desktop");
  EXPECT_FALSE(config.description.empty());
  EXPECT_EQ(config.description.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"quorvel"});
  // The doubled braces are expected literally: the configuration keeps the placeholders unfilled.
  EXPECT_EQ(config.updater.endpoints,
            std::vector<std::string>{std::string(build::service_origin) +
                                     "/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}"});
  EXPECT_EQ(config.updater.public_key, build::update_public_key);
  // The equality above would still hold if the build constant itself were cut short; the fixed
  // length would not.
  EXPECT_EQ(config.updater.public_key.size(), 152u);
  EXPECT_EQ(config.updater.windows_install_mode, "quiet");
}

TEST(Configuration, OneLocalOnlyCapability) {
  const Configuration config = build_configuration();
  // An assertion that stops the test, because front() on an empty vector is undefined.
  ASSERT_EQ(config.capabilities.size(), 1u);
  const auto& desktop = config.capabilities.front();
  EXPECT_EQ(desktop.identifier, "desktop");
  EXPECT_EQ(desktop.windows, (std::vector<std::string>{"main", "capture", "quick"}));
  EXPECT_TRUE(desktop.local_content_only);
  EXPECT_TRUE(desktop.remote_url_patterns.empty());
}

TEST(Configuration, AssetsAreTheFilesOfTheRepository) {
  const Configuration config = build_configuration();
  // Two levels up from the test data directory is taken as the repository root.
  const std::filesystem::path source = std::filesystem::path(QUORVEL_TESTDATA_DIR) / ".." / "..";
  for (const auto& [path, file] : std::vector<std::pair<std::string, std::string>>{
           {"/index.html", "assets/index.html"},
           {"/quorvel-logo.png", "assets/quorvel-logo.png"},
           {"/icons/32x32.png", "assets/icons/32x32.png"}}) {
    // Binary mode prevents newline translation, which would alter the PNG bytes on some platforms.
    std::ifstream in(source / file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), {}};
    auto embedded = assets::find(path);
    ASSERT_TRUE(embedded.has_value()) << path;
    // The form of std::equal with four iterators compares lengths too, so a truncated copy fails.
    EXPECT_TRUE(std::equal(embedded->begin(), embedded->end(), expected.begin(), expected.end()))
        << path;
    // find() is not given the configuration, so the asset list that the configuration carries
    // needs its own check.
    const bool in_config = std::any_of(config.assets.begin(), config.assets.end(),
                                       [&](const assets::Asset& a) { return a.path == path; });
    EXPECT_TRUE(in_config) << path;
  }
}

TEST(Configuration, LogoAndWindowIconSizes) {
  const Configuration config = build_configuration();
  const auto logo = png_header(*assets::find("/quorvel-logo.png"));
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->width, 1024u);
  EXPECT_EQ(logo->height, 1024u);
  // The icon is held as an encoded PNG, not as decoded pixels, so the same parser applies.
  const auto icon = png_header(config.default_window_icon);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  EXPECT_EQ(icon->bit_depth, 8);
  EXPECT_EQ(icon->color_type, 6) << "RGBA";
}

TEST(SplashPage, ReferencesItsLogoRelativelyAndCarriesTheReadyState) {
  const auto bytes = *assets::find("/index.html");
  const std::string page(bytes.begin(), bytes.end());
  for (const char* part : {"<html lang=\"ja\">",
                           "<title>quorvel</title>",
                           "width=device-width, initial-scale=1",
                           "src=\"./quorvel-logo.png\"",
                           "alt=\"\"",
                           "draggable=\"false\"",
                           "color-scheme: light dark",
                           "#f6f7f5",
                           "(prefers-color-scheme: dark)",
                           "#181a1b",
                           "place-items: center",
                           "animation: breathe 1.65s ease-in-out infinite",
                           "[data-ready=\"true\"]",
                           "transition: opacity 180ms ease-out",
                           "(prefers-reduced-motion: reduce)",
                           "opacity: 0.9",
                           "transition: opacity 120ms ease-out",
                           "user-select: none",
                           "width: 7rem",
                           "height: 7rem"}) {
    // EXPECT rather than ASSERT, so one run reports every missing fragment.
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace quorvel
