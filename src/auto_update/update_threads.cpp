#include "auto_update/update_threads.h"

#include <system_error>
#include <utility>

namespace quorvel {

void UpdateThreads::set_thread_starter(ThreadStarter starter) {
  thread_starter_ = std::move(starter);
}

Status UpdateThreads::start_thread(std::function<void()> work) {
  if (thread_starter_) return thread_starter_(std::move(work));
  std::lock_guard lock(mutex_);
  // Checked under the lock that stop() takes too: a thread started here is one join() sees.
  if (stop_.stop_requested()) return fail("the application is ending");
  // Threads that have finished are joined here, so the list stays short.
  std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([work = std::move(work), done]() mutable {
      work();
      *done = true;
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

bool UpdateThreads::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The stop request wakes the wait; nothing else does.
  (void)wake_.wait_for(lock, stop_.get_token(), duration, [] { return false; });
  return !stop_.stop_requested();
}

void UpdateThreads::stop() {
  std::lock_guard lock(mutex_);
  stop_.request_stop();
}

void UpdateThreads::join() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();  // an update thread ending the process itself
    } else if (worker.thread.joinable()) {
      worker.thread.join();
    }
  }
}

UpdateThreads::~UpdateThreads() {
  stop();
  join();
}

}  // namespace quorvel
