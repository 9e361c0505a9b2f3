// Display-free parts of the GTK platform: pixel arithmetic, the key-repeat filter,
// accelerator texts and the configuration thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/gtk/application_gtk.h"
#include "platform/gtk/geometry_gtk.h"
#include "platform/gtk/layer_shell_gtk.h"
#include "platform/gtk/services_gtk.h"
#include "webshell/placement.h"

namespace quorvel::gtk {
namespace {

// Feeds plain values to free functions and one small filter class and compares the results, so no
// test here opens a window or turns a main loop. Tests with many inputs keep them in tables, and
// their loops stream the input or the case name into the failure message. The tests share no
// state. Order matters inside the key filter test, where each answer depends on the presses and
// releases before it, and in the thread tests, which read locals the second thread wrote once the
// call has returned.
struct CoordinateCase {
  std::int64_t physical;
  int scale;
  std::int64_t logical;
};

TEST(PixelArithmetic, PhysicalToLogicalCoordinatesFloorTowardsMinusInfinity) {
  const std::vector<CoordinateCase> cases = {
      {0, 1, 0},   {7, 1, 7},   {-7, 1, -7}, {5, 2, 2},   {4, 2, 2},
      {-1, 2, -1}, {-4, 2, -2}, {-5, 2, -3}, {-6, 3, -2}, {9, 0, 9},  // scale 0 counts as 1
  };
  for (const auto& c : cases) {
    // C++ integer division truncates towards zero and would fail here: -5 / 2 gives -2 where the
    // table wants -3, and -1 / 2 gives 0, which would merge physical pixels -1 and 0 into one
    // logical pixel.
    EXPECT_EQ(to_logical_coordinate(c.physical, c.scale), c.logical)
        << c.physical << " at scale " << c.scale;
    // Every logical pixel's first physical pixel maps back to it.
    EXPECT_EQ(to_logical_coordinate(to_physical(c.logical, c.scale), c.scale), c.logical);
  }
}

TEST(PixelArithmetic, LogicalLengthsRoundHalfAwayFromZeroAndStayPositive) {
  EXPECT_EQ(logical_length(540.0), 540);
  // 131.5 has an exact binary form, so this is a true tie and not a value that happens to lie just
  // above or below it.
  EXPECT_EQ(logical_length(131.5), 132);
  EXPECT_EQ(logical_length(131.49), 131);
  EXPECT_EQ(logical_length(0.0), 1);
  EXPECT_EQ(logical_length(-20.0), 1);
  // Converting a double beyond the range of int is undefined in C++, so the limit has to be
  // applied before the cast.
  EXPECT_EQ(logical_length(1e300), std::numeric_limits<int>::max());
}

TEST(PixelArithmetic, ContainmentIncludesTopLeftAndExcludesBottomRight) {
  // A monitor left of the origin covers x from -1920 to -1 and y from 0 to 1079, so x = 0 already
  // belongs to its neighbour.
  const webshell::Rect monitor{-1920, 0, 1920, 1080};
  EXPECT_TRUE(contains(monitor, -1920, 0));
  EXPECT_TRUE(contains(monitor, -1, 1079));
  EXPECT_FALSE(contains(monitor, 0, 0));
  EXPECT_FALSE(contains(monitor, -1, 1080));
  EXPECT_FALSE(contains(monitor, -1921, 10));
}

TEST(PixelArithmetic, ClampsSaturate) {
  EXPECT_EQ(clamp_u32(-5), 0u);
  // The low 32 bits of 2^40 are all zero, so a plain narrowing cast would give 0 here instead of
  // the maximum.
  EXPECT_EQ(clamp_u32(std::int64_t{1} << 40), 4294967295u);
  EXPECT_EQ(clamp_i32(std::int64_t{1} << 40), 2147483647);
  EXPECT_EQ(clamp_i32(-(std::int64_t{1} << 40)), -2147483647 - 1);
}

TEST(KeyRepeatFilter, HeldKeyActsOncePerPressAndRelease) {
  KeyRepeatFilter filter;
  EXPECT_TRUE(filter.on_press());
  for (int repeat = 0; repeat < 30; ++repeat) EXPECT_FALSE(filter.on_press());
  filter.on_release();
  EXPECT_TRUE(filter.on_press());
  filter.on_release();
  filter.on_release();  // a stray release does not arm a second action
  EXPECT_TRUE(filter.on_press());
  EXPECT_FALSE(filter.on_press());
}

TEST(Accelerators, NameTheKeyAndModifiersForKeybinder) {
  EXPECT_EQ(accelerator_for({true, true, shell::ShortcutKey::Space}), "<Ctrl><Shift>space");
  EXPECT_EQ(accelerator_for({true, true, shell::ShortcutKey::Y}), "<Ctrl><Shift>y");
  EXPECT_EQ(accelerator_for({true, false, shell::ShortcutKey::Space}), "<Ctrl>space");
}

TEST(ConfigurationThread, RunsWithTheRequestedStackAndReportsTheWorksResult) {
  constexpr std::size_t stack = 8388608;
  std::size_t seen_stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_thread_with_stack(stack, [&]() -> Status {
    other_thread = pthread_equal(pthread_self(), caller) == 0;
    pthread_attr_t attributes;
    // Asks the running thread for its real stack size. If the query fails, seen_stack stays 0 and
    // the size check below fails.
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &seen_stack);
      pthread_attr_destroy(&attributes);
    }
    return {};
  });
  // The result has two layers: the outer one tells whether the thread could be started, the inner
  // one is the Status the work returned.
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran->has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(seen_stack, stack);

  auto failed = run_on_thread_with_stack(stack, []() -> Status { return fail("no memory"); });
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().message, "no memory");

  // An exception that escapes a thread's start function ends the process, so it has to be caught
  // on that thread and come back as the inner error.
  auto threw =
      run_on_thread_with_stack(stack, []() -> Status { throw std::runtime_error("boom"); });
  ASSERT_TRUE(threw.has_value());
  ASSERT_FALSE(threw->has_value());
  EXPECT_EQ(threw->error().message, "boom");
}

TEST(ConfigurationThread, AnImpossibleStackIsAStartFailure) {
  // One byte is below the smallest stack pthreads accepts, so the outer result carries the error
  // and there is no inner Status to read.
  auto ran = run_on_thread_with_stack(1, []() -> Status { return {}; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_FALSE(ran.error().message.empty());
}

// Windows typed into get the keyboard on every protocol version; the overlay never takes it.
TEST(LayerSurfaces, KeyboardModeFollowsTheProtocolVersion) {
  // On-demand focus exists in the layer-shell protocol from version 4 on, so versions 1 and 3 fall
  // back to exclusive focus.
  const struct {
    TakesKeys takes_keys;
    unsigned version;
    LayerKeyboard expected;
  } cases[] = {
      {TakesKeys::Yes, 1, LayerKeyboard::Exclusive}, {TakesKeys::Yes, 3, LayerKeyboard::Exclusive},
      {TakesKeys::Yes, 4, LayerKeyboard::OnDemand},  {TakesKeys::Yes, 5, LayerKeyboard::OnDemand},
      {TakesKeys::No, 3, LayerKeyboard::Never},      {TakesKeys::No, 4, LayerKeyboard::Never},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layer_keyboard_for(c.takes_keys, c.version), c.expected)
        << "version " << c.version << (c.takes_keys == TakesKeys::Yes ? ", typed into" : "");
  }
}

struct AnchoringCase {
  const char* name;
  webshell::Rect area, window;
  LayerAnchoring expected;
};

// A layer surface keeps the place the placement rule gave the window: anchored to the nearer
// edge at its distance, centred where both gaps are equal (give or take the odd pixel).
TEST(LayerSurfaces, AnchoredWhereThePlacementRulePutTheWindow) {
  const webshell::Rect screen{0, 0, 1920, 1080};
  // For "quick capture" the gap below is 1080 - 924 - 132 = 24 against 924 above, so it is
  // anchored to the bottom with margin 24. The side gaps are both 690, so neither side is
  // anchored. Gaps count from the area's own origin: on the second monitor 2290 - 1920 = 370 on
  // the left equals 3200 - 2290 - 540 on the right.
  const std::vector<AnchoringCase> cases = {
      {"quick capture", screen, {690, 924, 540, 132}, {.bottom = true, .margin_bottom = 24}},
      {"task preview", screen, {690, 80, 540, 340}, {.top = true, .margin_top = 80}},
      {"notification corner",
       screen,
       {1528, 952, 380, 116},
       {.bottom = true, .right = true, .margin_bottom = 12, .margin_right = 12}},
      {"below a top panel, second monitor",
       {1920, 30, 1280, 994},
       {2290, 868, 540, 132},
       {.bottom = true, .margin_bottom = 24}},
      {"odd pixel left over",
       {0, 0, 1921, 1080},
       {690, 80, 540, 340},
       {.top = true, .margin_top = 80}},
      {"left edge", screen, {0, 80, 540, 340}, {.top = true, .left = true, .margin_top = 80}},
      {"centred both ways", screen, {690, 474, 540, 132}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anchoring_in(c.area, c.window), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::gtk
