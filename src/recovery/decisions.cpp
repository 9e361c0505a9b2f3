/*
 * Turns what the webviews report into values the caller acts on: a load failure into a response
 * with its reason, a count of failed attempts into a delay, a process end into reload or offline
 * pages. Only the end history keeps state between calls; the other functions depend on their
 * arguments alone.
 */
#include "recovery/decisions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel::recovery {

FailureDecision decide_load_failure(const shell::LoadFailure& failure) {
  using shell::LoadFailureKind;
  switch (failure.kind) {
    case LoadFailureKind::NoConnection:
    case LoadFailureKind::NameNotResolved:
    case LoadFailureKind::TimedOut:
      return {FailureResponse::ShowOfflinePage, OfflineReason::Unreachable};
    case LoadFailureKind::Tls:
      return {FailureResponse::ShowOfflinePage, OfflineReason::NotPrivate};
    case LoadFailureKind::HttpStatus:
      // A gateway in front of the service answered for it: the service is not there.
      if (failure.http_status == 502 || failure.http_status == 503 || failure.http_status == 504)
        return {FailureResponse::ShowOfflinePage, OfflineReason::Unreachable};
      // The default decision is LeaveAlone; its reason field then carries no meaning. A 404 or 500
      // ends here.
      return {};
    case LoadFailureKind::Cancelled:
    case LoadFailureKind::Other:
      return {};
  }
  return {};
}

std::chrono::milliseconds backoff_delay(unsigned failed_attempts, double jitter) {
  // 3 s, 6 s, 12 s ... capped; the doubling stops before it could overflow.
  const unsigned doublings = std::min(failed_attempts, 16u);
  const double base = std::min(static_cast<double>(kFirstRetry.count()) * std::pow(2.0, doublings),
                               static_cast<double>(kLongestRetry.count()));
  // Spread by +-20 %, so windows and machines that failed together do not retry together.
  const double spread = std::clamp(jitter, 0.0, 1.0) * 0.4 - 0.2;
  // Spread comes after the cap, so the longest delay is 360 s, not 300 s. With no failed attempts
  // and jitter 0.75, 3000 ms becomes 3300 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(base * (1.0 + spread))));
}

EndResponse EndHistory::record(Clock::time_point now) {
  // The new end has age zero, so the trimming below keeps it. Times must not run backwards, since
  // trimming stops at the first recent entry. Ends at 0, 30 and 59 s make three; at 0, 30 and 60 s
  // the first drops out and two remain.
  ends_.push_back(now);
  while (!ends_.empty() && now - ends_.front() >= kCrashLoopWindow) ends_.pop_front();
  return static_cast<int>(ends_.size()) >= kCrashLoopEnds ? EndResponse::ShowOfflinePages
                                                          : EndResponse::ReloadWindows;
}

std::string_view describe(shell::WebContentEnd how) {
  switch (how) {
    case shell::WebContentEnd::Crashed:
      return "crashed";
    case shell::WebContentEnd::ExceededMemory:
      return "exceeded its memory limit";
    case shell::WebContentEnd::EndedByApplication:
      return "ended by the application";
  }
  return "ended";
}

}  // namespace quorvel::recovery
