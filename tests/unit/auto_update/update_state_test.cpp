// The update state on its own: which moves each state allows, the pending update only Ready
// owns, and the idle ticks the unattended install counts.
#include "auto_update/update_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

// Only the version is filled in, since the tests here tell one update from another by it alone.
PendingUpdate pending(std::string version) {
  PendingUpdate update;
  update.version = std::move(version);
  return update;
}

// Puts `progress` into `state`; Ready with version "2.0.0".
void enter(UpdateProgress& progress, UpdateState state) {
  // Ready has to go through set_ready: set_state(Ready) would give a Ready that holds no update.
  if (state == UpdateState::Ready) {
    progress.set_ready(pending("2.0.0"));
  } else {
    progress.set_state(state);
  }
}

// One attempt to start work: `current` is the state the progress is really in, `from` the state
// the caller believes it is leaving.
struct BeginCase {
  UpdateState current;
  UpdateState from;
  bool begins;
  UpdateState after;
};

class BeginWork : public ::testing::TestWithParam<BeginCase> {};

TEST_P(BeginWork, MovesToBusyOnlyFromTheStateNamed) {
  const auto& c = GetParam();
  UpdateProgress progress;
  enter(progress, c.current);
  // The move is a compare and a change in one call, and the result tells the caller whether it now
  // owns the work. On false the caller has to leave the state alone.
  EXPECT_EQ(progress.begin_work(c.from), c.begins);
  EXPECT_EQ(progress.state(), c.after);
  // Busy owns no update; a state that did not move keeps its own.
  EXPECT_EQ(progress.pending_version().has_value(), c.after == UpdateState::Ready);
}

// The third row matters most: work that expects Idle is refused while an update is Ready, so a
// check cannot throw away a package waiting to be installed. Leaving Ready takes a caller that
// names Ready, as in the fourth row.
INSTANTIATE_TEST_SUITE_P(
    States, BeginWork,
    ::testing::Values(BeginCase{UpdateState::Idle, UpdateState::Idle, true, UpdateState::Busy},
                      BeginCase{UpdateState::Busy, UpdateState::Idle, false, UpdateState::Busy},
                      BeginCase{UpdateState::Ready, UpdateState::Idle, false, UpdateState::Ready},
                      BeginCase{UpdateState::Ready, UpdateState::Ready, true, UpdateState::Busy},
                      BeginCase{UpdateState::Idle, UpdateState::Ready, false, UpdateState::Idle}));

TEST(UpdateProgress, OnlyReadyHandsOutItsPendingUpdateOnce) {
  UpdateProgress progress;
  for (auto state : {UpdateState::Idle, UpdateState::Busy}) {
    enter(progress, state);
    // Gives the count something to lose: the 0 below then shows that take_pending resets it even
    // when it has nothing to hand out.
    progress.add_idle_tick();
    EXPECT_FALSE(progress.take_pending().has_value());
    EXPECT_EQ(progress.state(), state) << "a state without an update stays as it was";
    EXPECT_EQ(progress.idle_ticks(), 0u) << "the install step's first move resets the ticks";
  }
  progress.set_ready(pending("2.0.0"));
  progress.set_ready(pending("2.1.0"));  // a newer find replaces the older
  EXPECT_EQ(progress.pending_version(), "2.1.0");
  const auto taken = progress.take_pending();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->version, "2.1.0");
  EXPECT_EQ(progress.state(), UpdateState::Busy);
  EXPECT_FALSE(progress.pending_version().has_value());
  EXPECT_FALSE(progress.take_pending().has_value());
}

TEST(UpdateProgress, LeavingReadyDropsThePendingUpdate) {
  for (auto state : {UpdateState::Idle, UpdateState::Busy}) {
    UpdateProgress progress;
    progress.set_ready(pending("2.0.0"));
    progress.set_state(state);
    EXPECT_FALSE(progress.pending_version().has_value());
    // Returning to Ready shows that the update is really gone and was not just hidden while the
    // state was another one.
    progress.set_state(UpdateState::Ready);  // Ready without an update hands out nothing
    EXPECT_FALSE(progress.take_pending().has_value());
  }
}

// One call of count_idle_tick: `install` is the expected return value, `ticks_after` the count it
// leaves behind.
struct TickCase {
  UpdateState state;
  bool user_away;
  std::uint32_t ticks_before;
  bool install;
  std::uint32_t ticks_after;
};

class CountIdleTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(CountIdleTick, CountsOnlyWhileReadyAndAway) {
  const auto& c = GetParam();
  UpdateProgress progress;
  // The ticks go in before the state is entered, so the Ready rows also need set_ready to keep the
  // count.
  for (std::uint32_t i = 0; i < c.ticks_before; ++i) progress.add_idle_tick();
  enter(progress, c.state);
  // The tick is added first and then compared with the limit of 10: 8 becomes 9 and waits, 9
  // becomes 10 and installs, and 10 becomes 11 and still installs. A user who is back, or a state
  // other than Ready, puts the count to 0 and returns false.
  EXPECT_EQ(progress.count_idle_tick(c.user_away, 10), c.install);
  EXPECT_EQ(progress.idle_ticks(), c.ticks_after);
  progress.reset_idle_ticks();
  EXPECT_EQ(progress.idle_ticks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, CountIdleTick,
    ::testing::Values(TickCase{UpdateState::Ready, true, 0, false, 1},
                      TickCase{UpdateState::Ready, true, 8, false, 9},
                      TickCase{UpdateState::Ready, true, 9, true, 10},
                      TickCase{UpdateState::Ready, true, 10, true, 11},
                      TickCase{UpdateState::Ready, false, 9, false, 0},
                      TickCase{UpdateState::Idle, true, 9, false, 0},
                      TickCase{UpdateState::Busy, true, 9, false, 0}));

}  // namespace
}  // namespace quorvel
