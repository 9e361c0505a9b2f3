// post_to_loop: the one way tasks reach the GTK event loop.
#include <glib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_gtk/private_session_bus.h"
#include "platform/gtk/glib_gtk.h"
#include "support/app_test_support.h"

namespace quorvel::gtk {
namespace {

// Turns the default main context until a condition holds, with ten seconds allowed. The tests post
// tasks with post_to_loop and then use this to let them run, since a posted task waits for the
// loop. Tasks capture the tests' locals by reference, so a test has to see its tasks finished or
// removed before it returns.
bool run_until(const std::function<bool()>& done) {
  return testing::run_until(done, std::chrono::seconds(10));
}

TEST(PostToLoop, RunsLaterInOrderAndDefaultBeforeIdle) {
  std::vector<std::string> ran;
  EXPECT_NE(post_to_loop([&] { ran.push_back("first"); }), 0u);
  EXPECT_NE(post_to_loop([&] { ran.push_back("idle"); }, LoopPriority::Idle), 0u);
  EXPECT_NE(post_to_loop([&] { ran.push_back("second"); }), 0u);
  EXPECT_TRUE(ran.empty()) << "a task never runs inside its caller";
  ASSERT_TRUE(run_until([&] { return ran.size() == 3; }));
  // All three were ready in the same turn: the default ones first, in the order posted.
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "idle"}));
}

TEST(PostToLoop, TasksFromAnotherThreadRunOnTheLoopThread) {
  std::thread::id ran_on;
  bool ran = false;
  std::thread poster([&] {
    post_to_loop([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  // The posting thread has ended before the loop turns, so the queued task must not depend on
  // anything that thread owned.
  poster.join();
  ASSERT_TRUE(run_until([&] { return ran; }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(PostToLoop, WhatATaskThrowsIsLoggedAndTheLoopGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> task;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"std::exception", [] { throw std::runtime_error("boom"); },
       "[quorvel] unexpected error in event handler: boom\n"},
      {"anything else", [] { throw 42; }, "[quorvel] unexpected error in event handler\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::testing::StderrCapture capture;
    bool after = false;
    post_to_loop(c.task);
    // Posted behind the throwing task at the same priority, so once this one has run the other has
    // run too and its log line is complete.
    post_to_loop([&] { after = true; });
    ASSERT_TRUE(run_until([&] { return after; }));
    EXPECT_EQ(capture.take(), c.log);
  }
}

TEST(PostToLoop, DelayedTasksRunAndRemovedOnesAreFreedUnrun) {
  bool delayed_ran = false;
  ASSERT_NE(post_to_loop([&] { delayed_ran = true; }, LoopPriority::Default,
                         std::chrono::milliseconds(20)),
            0u);
  ASSERT_TRUE(run_until([&] { return delayed_ran; }));

  auto held = std::make_shared<int>(0);
  // The hour's delay keeps this task from firing during the test, so it can only go away by being
  // removed.
  const guint id = post_to_loop([held, &delayed_ran] { delayed_ran = false; },
                                LoopPriority::Default, std::chrono::hours(1));
  ASSERT_NE(id, 0u);
  // One reference is the local one, the other sits in the task's capture.
  EXPECT_EQ(held.use_count(), 2);
  g_source_remove(id);
  EXPECT_EQ(held.use_count(), 1) << "the task is released with its source";
  // The removed task would have set this to false, so true shows that it did not run.
  EXPECT_TRUE(delayed_ran);
}

// GLib source ids are greater than zero, which leaves 0 free to mean that nothing was queued.
TEST(PostToLoop, AnEmptyTaskIsRefused) { EXPECT_EQ(post_to_loop({}), 0u); }

}  // namespace
}  // namespace quorvel::gtk
