// Centring a window in a work area, as both window shells place their windows.
#include "webshell/placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel::webshell {
namespace {

struct CentreCase {
  // Also used as the test's name, so it must be unique and hold only letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  Rect work_area;
  // The size asked for; zero and negative values are allowed and count as 1.
  std::int64_t width, height;
  Rect expected;
};

class CentreInWorkArea : public testing::TestWithParam<CentreCase> {};

// The size is first cut to the work area, then half of the space left over is added to the area's
// origin. For "fits", x is 0 + (1280 - 400) / 2 = 440 and y is 40 + (760 - 300) / 2 = 270. For
// "too_high", the height drops from 1000 to 744, which leaves no space, so y stays at 24.
TEST_P(CentreInWorkArea, CentresShrinksAndKeepsAWindow) {
  const auto& c = GetParam();
  const Rect outer = centre_in_work_area(c.work_area, c.width, c.height);
  EXPECT_EQ(outer, c.expected);
}

// An odd remainder rounds down: (1001 - 100) / 2 gives 450. An empty work area counts as 1 by 1 at
// its own origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, CentreInWorkArea,
    testing::Values(
        CentreCase{"fits", {0, 40, 1280, 760}, 400, 300, {440, 270, 400, 300}},
        CentreCase{"fits_full_hd", {0, 0, 1920, 1080}, 1280, 800, {320, 140, 1280, 800}},
        CentreCase{"panel_on_top", {0, 27, 1920, 1053}, 1280, 800, {320, 153, 1280, 800}},
        CentreCase{
            "negative_origin", {-1280, -200, 1280, 1000}, 1280, 800, {-1280, -100, 1280, 800}},
        CentreCase{"second_monitor_left", {-1920, 0, 1920, 1040}, 800, 600, {-1360, 220, 800, 600}},
        CentreCase{"odd_remainder_rounds_down", {0, 0, 1001, 601}, 100, 100, {450, 250, 100, 100}},
        CentreCase{"too_high", {0, 24, 1024, 744}, 600, 1000, {212, 24, 600, 744}},
        CentreCase{"too_wide", {0, 0, 1024, 768}, 1280, 600, {0, 84, 1024, 600}},
        CentreCase{"too_large", {0, 40, 1280, 760}, 2000, 1000, {0, 40, 1280, 760}},
        CentreCase{"too_large_below_a_panel", {0, 24, 1024, 744}, 1280, 800, {0, 24, 1024, 744}},
        CentreCase{"empty_request", {0, 0, 1000, 800}, 0, -5, {499, 399, 1, 1}},
        CentreCase{"empty_work_area", {10, 20, 0, -3}, 300, 200, {10, 20, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::webshell
