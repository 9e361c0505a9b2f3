/*
 * Holds back page loads as stored callbacks until one leading load is over. The phase only moves
 * forward, and once it is Released new requests start at once. Callbacks run inside these methods
 * and may call back in, so state is updated before each one runs.
 */
#include "webshell/initial_loads.h"

#include <algorithm>
#include <utility>

namespace quorvel::webshell {

void InitialLoads::request(std::string label, shell::ContentSource source, std::string address,
                           Start start) {
  if (source == shell::ContentSource::Embedded || phase_ == Phase::Released) {
    start();
    return;
  }
  if (phase_ == Phase::NoLeaderYet) {
    phase_ = Phase::Leading;
    leader_ = std::move(label);
    start();
    return;
  }
  waiting_.push_back({std::move(label), std::move(address), std::move(start)});
}

void InitialLoads::finished(std::string_view label) {
  if (phase_ == Phase::Leading && label == leader_) release_all();
}

void InitialLoads::start_now(std::string_view label) {
  auto it = std::ranges::find(waiting_, label, &Waiting::label);
  if (it == waiting_.end()) return;
  // Moved out because the erase destroys the entry, and erased before the call because that may
  // change the queue.
  Start start = std::move(it->start);
  waiting_.erase(it);
  start();
}

void InitialLoads::drop(std::string_view label) {
  std::erase_if(waiting_, [&](const Waiting& w) { return w.label == label; });
  // Dropping the leader releases the others, which would otherwise wait for the time limit.
  finished(label);
}

void InitialLoads::release_all() {
  // Set first, so that a request made by one of these starts runs at once instead of being queued
  // again.
  phase_ = Phase::Released;
  // A start may reach back in here (a load that fails at once): take the list first.
  auto starting = std::exchange(waiting_, {});
  for (auto& w : starting) w.start();
  if (auto then = std::exchange(settled_, {})) then();
}

void InitialLoads::cancel_all() {
  phase_ = Phase::Released;
  waiting_.clear();
  settled_ = {};
}

void InitialLoads::when_settled(std::function<void()> then) {
  if (phase_ == Phase::Released) {
    then();
    return;
  }
  settled_ = std::move(then);
}

std::optional<std::string> InitialLoads::waiting_address(std::string_view label) const {
  auto it = std::ranges::find(waiting_, label, &Waiting::label);
  if (it == waiting_.end()) return std::nullopt;
  return it->address;
}

}  // namespace quorvel::webshell
