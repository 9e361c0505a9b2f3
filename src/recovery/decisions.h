// The recovery decisions, values in and values out: which failure shows the offline page,
// the retry back-off, the crash loop, and the time limits the controller watches loads by.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>

#include "shell/window_shell.h"

namespace quorvel::recovery {

using Clock = std::chrono::steady_clock;

// Why a window shows the offline page; each has its own sentence.
enum class OfflineReason { Unreachable, NotPrivate, KeepsEnding };

enum class FailureResponse { ShowOfflinePage, LeaveAlone };
struct FailureDecision {
  FailureResponse response = FailureResponse::LeaveAlone;
  OfflineReason reason = OfflineReason::Unreachable;
  friend bool operator==(const FailureDecision&, const FailureDecision&) = default;
};

// The offline page replaces a page that could not be reached (connection, DNS, time-out),
// a TLS failure, and the gateway statuses 502, 503 and 504 of the top-level document.
// Cancelled loads and every other status (a page the service rendered itself) stay.
FailureDecision decide_load_failure(const shell::LoadFailure& failure);

// Back-off between automatic retries of one window: about 3 s, doubling up to 5 min,
// each delay moved by up to a fifth either way. `jitter` is uniform in [0, 1).
inline constexpr std::chrono::milliseconds kFirstRetry{3000};
inline constexpr std::chrono::milliseconds kLongestRetry{5 * 60 * 1000};
std::chrono::milliseconds backoff_delay(unsigned failed_attempts, double jitter);

// A web content process that ends this many times within the window is not reloaded again
// by itself: the windows show the offline page with its button instead.
inline constexpr int kCrashLoopEnds = 3;
inline constexpr std::chrono::seconds kCrashLoopWindow{60};
// A reload after a process end that has neither finished nor failed within this time is asked
// for again, once: a hidden window's reload can stall while the platform is still settling
// the relaunched process.
inline constexpr std::chrono::milliseconds kReloadCheck{5000};
inline constexpr unsigned kReloadAttempts = 2;
// The load watchdog. Neither webview puts a time limit on a load, and a load can be lost
// before it starts without any report; both would leave a window blank for good.
// A load asked of a window that has not started by then is asked for again, once. The first
// loads of a start wait for WebKit's web and network processes to launch, which on a machine
// busy starting a session took more than 5 s in about one start in six.
inline constexpr std::chrono::milliseconds kLoadStartCheck{10000};
// A top-level load of the service that has not committed this long after it was asked for
// (or started by the page) is stopped and handled as a time-out: a server, captive portal or
// proxy that accepts the connection and never answers. The service answers well within it
// even to a machine busy starting a session; longer would leave the user without a word.
inline constexpr std::chrono::seconds kCommitLimit{30};
// A page unresponsive this long counts as a dead process.
inline constexpr std::chrono::seconds kHangLimit{10};

enum class EndResponse { ReloadWindows, ShowOfflinePages };

// The recent ends of the web content process.
class EndHistory {
 public:
  EndResponse record(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// "crashed", "exceeded its memory limit", ... for the log line.
std::string_view describe(shell::WebContentEnd how);

}  // namespace quorvel::recovery
