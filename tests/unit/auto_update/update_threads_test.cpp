// The update threads on their own: quit wakes a sleeping thread at once, refuses new threads,
// and join() returns only when the work has ended; a thread may end the work from inside.
#include "auto_update/update_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stop_token>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(UpdateThreads, ASleepEndsAtItsTimeWhileNotStopped) {
  UpdateThreads threads;
  EXPECT_TRUE(threads.wait_for(1ms));
  EXPECT_TRUE(threads.wait_for(0ms));
  EXPECT_FALSE(threads.ended());
  EXPECT_FALSE(threads.stop_token().stop_requested());
}

TEST(UpdateThreads, StopWakesAnHourLongSleepAndJoinWaitsForTheWork) {
  UpdateThreads threads;
  std::promise<void> sleeping;
  std::atomic<bool> woke_stopped = false;
  std::atomic<bool> finished = false;
  ASSERT_TRUE(threads.start_thread([&] {
    sleeping.set_value();
    // Without the stop request this would sleep for an hour (the test's time limit ends it).
    woke_stopped = !threads.wait_for(1h);
    finished = true;
  }));
  sleeping.get_future().wait();
  threads.stop();
  threads.join();
  EXPECT_TRUE(finished) << "join returned before the work ended";
  EXPECT_TRUE(woke_stopped);
  EXPECT_TRUE(threads.ended());
  EXPECT_TRUE(threads.stop_token().stop_requested());
  EXPECT_FALSE(threads.wait_for(1h)) << "a sleep after the stop does not begin";
}

TEST(UpdateThreads, NoThreadStartsOnceStopped) {
  UpdateThreads threads;
  threads.stop();
  std::atomic<bool> ran = false;
  const auto started = threads.start_thread([&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "the application is ending");
  threads.join();
  EXPECT_FALSE(ran);
}

TEST(UpdateThreads, ManyShortThreadsAreAllJoined) {
  UpdateThreads threads;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.start_thread([&] { ++ran; }));
  threads.stop();
  threads.join();
  EXPECT_EQ(ran, 50);
}

TEST(UpdateThreads, AThreadThatEndsTheWorkItselfIsLetGo) {
  // As an update thread that restarts the process: it stops and joins from inside. The flag is
  // shared, since the thread, let go, still holds it after waking the test.
  UpdateThreads threads;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(threads.start_thread([&threads, ended] {
    threads.stop();
    threads.join();
    ended->store(true);
    ended->notify_all();
  }));
  ended->wait(false);
  threads.join();  // nothing left to join
  EXPECT_TRUE(threads.ended());
}

TEST(UpdateThreads, TheDestructorStopsAndJoins) {
  std::atomic<bool> woke_stopped = false;
  std::promise<void> sleeping;
  {
    UpdateThreads threads;
    ASSERT_TRUE(threads.start_thread([&] {
      sleeping.set_value();
      woke_stopped = !threads.wait_for(1h);
    }));
    sleeping.get_future().wait();
  }
  EXPECT_TRUE(woke_stopped);
}

TEST(UpdateThreads, AReplacedStarterTakesTheWork) {
  UpdateThreads threads;
  int handed = 0;
  threads.set_thread_starter([&](std::function<void()> work) -> Status {
    ++handed;
    work();
    return {};
  });
  bool ran = false;
  ASSERT_TRUE(threads.start_thread([&] { ran = true; }));
  EXPECT_EQ(handed, 1);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvel
