// The threads of the update work (background loop, manual checks, installs). Quit is one stop
// request: it refuses new threads, ends the loop's sleep at once and is what ended() reads;
// the threads are std::jthread, joined before the objects they use are freed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "shell/error.h"

namespace quorvel {

class UpdateThreads {
 public:
  UpdateThreads() = default;
  UpdateThreads(const UpdateThreads&) = delete;
  UpdateThreads& operator=(const UpdateThreads&) = delete;
  // Stops and joins what is still running.
  ~UpdateThreads();

  // Runs `work` on a thread of its own. Any thread; fails when the thread cannot be created
  // or once stopped.
  Status start_thread(std::function<void()> work);
  // Sleeps for `duration` or until stopped; false when stopped.
  bool wait_for(std::chrono::milliseconds duration);
  // The event loop has ended: no update thread touches the shell from now on; a sleeping
  // loop wakes. Any thread.
  void stop();
  // Joins every thread started here, so that nothing runs on once the objects the threads use
  // are freed. After stop(), on the thread that owns those objects; a thread joining itself
  // (an update thread ending the process) is let go instead.
  void join();
  bool ended() const { return stop_.stop_requested(); }
  // What work can watch or wait on to see quit.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // How the threads are started; replaced by tests.
  using ThreadStarter = std::function<Status(std::function<void()>)>;
  void set_thread_starter(ThreadStarter starter);

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::list<Worker> workers_;
  ThreadStarter thread_starter_;
};

}  // namespace quorvel
