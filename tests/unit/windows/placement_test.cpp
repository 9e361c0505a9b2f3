// The placement rules of the auxiliary windows and the cursor-monitor placement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "fake_shell.h"
#include "windows/placement.h"

namespace quorvel {
namespace {

using shell::PhysicalPosition;
using shell::WorkArea;
using testing::FakeApp;

// Holds the work area as x, y, width and height, then the window's physical size, the monitor
// scale and the top-left corner expected from each of the three rules.
struct PlacementCase {
  const char* name;
  WorkArea area;
  std::uint32_t width, height;
  double scale;
  PhysicalPosition capture, preview, notify;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
};

class PlacementRuleTest : public ::testing::TestWithParam<PlacementCase> {};

// In full_hd, capture is centred at (1920 - 540) / 2 = 690 and sits at 1040 - 132 - 24 = 884.
// Preview shares that x but hangs 80 below the top. Notify goes to the lower right corner: 1920 -
// 540 - 12 = 1368 and 1040 - 132 - 12 = 896.
TEST_P(PlacementRuleTest, ThreeRules) {
  const PlacementCase& c = GetParam();
  const auto capture = capture_placement(c.area, c.width, c.height, c.scale);
  const auto preview = preview_placement(c.area, c.width, c.height, c.scale);
  const auto notify = notify_placement(c.area, c.width, c.height, c.scale);
  EXPECT_EQ(capture.x, c.capture.x);
  EXPECT_EQ(capture.y, c.capture.y);
  EXPECT_EQ(preview.x, c.preview.x);
  EXPECT_EQ(preview.y, c.preview.y);
  EXPECT_EQ(notify.x, c.notify.x);
  EXPECT_EQ(notify.y, c.notify.y);
}

constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();

// The area's origin is added last: in negative_origin, -1920 + 690 = -1230. Differences stop at 0
// at each step, so in low_by_margin_only 140 - 132 leaves 8, and 8 - 24 gives 0 and not a position
// above the area. In far_right, 2147483000 + 2000000000 is past the signed maximum and becomes
// 2147483647.
INSTANTIATE_TEST_SUITE_P(
    WorkAreas, PlacementRuleTest,
    ::testing::Values(
        // 1920 x 1040 work area at scale 1: margins 24, 80 and 12.
        PlacementCase{
            "full_hd", {0, 0, 1920, 1040}, 540, 132, 1.0, {690, 884}, {690, 80}, {1368, 896}},
        // Scale 1.5: margins 36, 120 and 18 physical pixels.
        PlacementCase{"scale_1_5",
                      {0, 0, 2880, 1560},
                      810,
                      198,
                      1.5,
                      {1035, 1326},
                      {1035, 120},
                      {2052, 1344}},
        // Halves round away from zero: 24 x 1.0625 = 25.5 -> 26; 12 x 1.125 = 13.5 -> 14.
        PlacementCase{
            "half_1_0625", {0, 0, 1000, 1000}, 100, 100, 1.0625, {450, 874}, {450, 85}, {887, 887}},
        PlacementCase{
            "half_1_125", {0, 0, 1000, 1000}, 100, 100, 1.125, {450, 873}, {450, 90}, {886, 886}},
        // An odd difference halves downwards: (1001 - 540) / 2 = 230.
        PlacementCase{
            "odd_width", {0, 0, 1001, 500}, 540, 132, 1.0, {230, 344}, {230, 80}, {449, 356}},
        // Narrower than the window: x stays on the left edge.
        PlacementCase{
            "narrow", {100, 50, 400, 1000}, 540, 132, 1.0, {100, 894}, {100, 130}, {100, 906}},
        // Lower than window plus margin: y stays on the top edge (preview ignores height).
        PlacementCase{"low", {0, 0, 1920, 100}, 540, 132, 1.0, {690, 0}, {690, 80}, {1368, 0}},
        PlacementCase{
            "low_by_margin_only", {0, 0, 1920, 140}, 540, 132, 1.0, {690, 0}, {690, 80}, {1368, 0}},
        // A monitor left of and above the primary one.
        PlacementCase{"negative_origin",
                      {-1920, -200, 1920, 1080},
                      540,
                      132,
                      1.0,
                      {-1230, 724},
                      {-1230, -120},
                      {-552, 736}},
        PlacementCase{"negative_origin_scale_1_5",
                      {-2880, -1620, 2880, 1560},
                      810,
                      198,
                      1.5,
                      {-1845, -294},
                      {-1845, -1500},
                      {-828, -276}},
        // A scale that is not a number gives margins of 0.
        PlacementCase{
            "nan_scale", {0, 0, 1000, 1000}, 100, 100, kNaN, {450, 900}, {450, 0}, {900, 900}},
        // Positions beyond the signed range stop at its end instead of wrapping.
        PlacementCase{"far_right",
                      {2147483000, 0, 4000000000u, 1000},
                      0,
                      0,
                      1.0,
                      {2147483647, 976},
                      {2147483647, 80},
                      {2147483647, 988}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementArithmetic, RoundingAndClamping) {
  EXPECT_EQ(round_to_u32(2.5), 3u);
  EXPECT_EQ(round_to_u32(2.4999), 2u);
  EXPECT_EQ(round_to_u32(-0.5), 0u);
  EXPECT_EQ(round_to_u32(-100), 0u);
  EXPECT_EQ(round_to_u32(1e20), 4294967295u);
  EXPECT_EQ(round_to_u32(kNaN), 0u);
  EXPECT_EQ(round_to_u32(INFINITY), 4294967295u);
  EXPECT_EQ(round_to_i32(-2.5), -3);
  EXPECT_EQ(round_to_i32(2.5), 3);
  EXPECT_EQ(round_to_i32(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_to_i32(-3e9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(kNaN), 0);
  // Plain unsigned subtraction would wrap to 4294967294 here.
  EXPECT_EQ(saturating_sub(5, 7), 0u);
  EXPECT_EQ(saturating_sub(7, 5), 2u);
}

TEST(PlacementArithmetic, ScaleConversion) {
  const auto down = convert_to_monitor_scale({810, 198}, 1.5, 1.0);
  EXPECT_EQ(down.width, 540u);
  EXPECT_EQ(down.height, 132u);
  const auto up = convert_to_monitor_scale({540, 133}, 1.0, 1.5);
  EXPECT_EQ(up.width, 810u);
  EXPECT_EQ(up.height, 200u);  // 199.5 rounds away from zero
  const auto zero_scale = convert_to_monitor_scale({10, 0}, 0.0, 1.0);
  EXPECT_EQ(zero_scale.width, 4294967295u);  // infinity clamps
  EXPECT_EQ(zero_scale.height, 0u);          // 0 / 0 is not a number
}

// Two monitors stand side by side, the second starting at x = 1920 with scale 1.5. The window
// reports its size at scale 1, so only a placement on the second monitor needs a conversion.
class CursorPlacementTest : public ::testing::Test {
 protected:
  CursorPlacementTest() {
    app.shell.monitors = {
        {WorkArea{0, 0, 1920, 1040}, 1.0},
        {WorkArea{1920, 0, 2880, 1560}, 1.5},
    };
    auto& window = app.add_window("capture");
    window.inner_size = {540, 132};
    window.scale_factor = 1.0;
  }
  // Empty until something positions the window, so the tests also use it to ask whether the window
  // was moved at all.
  std::optional<PhysicalPosition> placed() { return app.shell.window("capture").position; }
  FakeApp app;
};

TEST_F(CursorPlacementTest, UsesMonitorUnderPointerAndConvertsScale) {
  // x = 2500 lies in the second monitor, which covers 1920 to 4799.
  app.shell.cursor = PhysicalPosition{2500, 700};
  place_on_cursor_monitor(app.context, "capture", capture_placement);
  ASSERT_TRUE(placed());
  // 540 x 132 at scale 1 is 810 x 198 at 1.5; margin 36.
  EXPECT_EQ(placed()->x, 1920 + 1035);
  EXPECT_EQ(placed()->y, 1326);

  // The same window goes back to the first monitor. Its reported scale is still 1, so the size
  // stays 540 x 132 and the result equals the full_hd case.
  app.shell.cursor = PhysicalPosition{10, 10};
  place_on_cursor_monitor(app.context, "capture", capture_placement);
  EXPECT_EQ(placed()->x, 690);
  EXPECT_EQ(placed()->y, 884);
}

// One query fails in each pass. The position must stay empty throughout, since a single successful
// placement would also show up in the later passes.
TEST_F(CursorPlacementTest, AnyFailureLeavesWindowWhereItIs) {
  for (const auto op : {testing::Op::CursorPosition, testing::Op::MonitorAt, testing::Op::OuterSize,
                        testing::Op::ScaleFactor}) {
    // Failures stay set until cleared; without this the later passes would have several operations
    // failing at once.
    app.shell.clear_failures();
    app.shell.fail(op);
    place_on_cursor_monitor(app.context, "capture", capture_placement);
    EXPECT_FALSE(placed()) << static_cast<int>(op);
  }
  app.shell.clear_failures();
  app.shell.cursor = PhysicalPosition{-5000, -5000};  // on no monitor
  place_on_cursor_monitor(app.context, "capture", capture_placement);
  EXPECT_FALSE(placed());
  // A missing window fails its size query: nothing else is touched.
  app.shell.cursor = PhysicalPosition{10, 10};
  place_on_cursor_monitor(app.context, "preview", preview_placement);
  // Only the size query is listed, so after it failed neither the scale was read nor a move
  // attempted on that window.
  EXPECT_TRUE(app.shell.calls_for("preview") == std::vector<std::string>{"outer_size"});
}

}  // namespace
}  // namespace quorvel
