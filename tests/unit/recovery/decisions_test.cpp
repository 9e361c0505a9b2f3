// The recovery decisions: which failure shows the offline page, the back-off, the crash loop.
#include "recovery/decisions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "fake_shell.h"

namespace quorvel::recovery {
namespace {

using namespace std::chrono_literals;
using shell::LoadFailure;
using shell::LoadFailureKind;
using testing::expand;
using testing::parse_url;

// Builds the failure the decision gets. The status stays 0 for kinds that carry no HTTP answer,
// and expand fills in the {S} of the address before it is parsed.
LoadFailure failure(LoadFailureKind kind, int status = 0, std::string_view href = "{S}/me") {
  return LoadFailure{kind, status, parse_url(expand(href)), "refused"};
}

// ---------------------------------------------------------------- which failure shows the page

struct FailureCase {
  LoadFailureKind kind;
  int status;
  FailureDecision expected;
};

constexpr FailureDecision kUnreachable{FailureResponse::ShowOfflinePage,
                                       OfflineReason::Unreachable};
constexpr FailureDecision kNotPrivate{FailureResponse::ShowOfflinePage, OfflineReason::NotPrivate};
// No page is shown here, but the reason is filled in all the same because the table compares whole
// FailureDecision values.
constexpr FailureDecision kLeave{FailureResponse::LeaveAlone, OfflineReason::Unreachable};

class DecideLoadFailure : public ::testing::TestWithParam<FailureCase> {};

// Runs once for each row below; the kind is printed as its number to tell a failing row.
TEST_P(DecideLoadFailure, Table) {
  const auto& c = GetParam();
  EXPECT_EQ(decide_load_failure(failure(c.kind, c.status)), c.expected)
      << "kind " << static_cast<int>(c.kind) << " status " << c.status;
}

// Among the HTTP statuses only 502, 503 and 504 bring the offline page. 501 and 505 stand on
// either side of them, so a decision that took in every 5xx status, or a range one too wide, would
// fail.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DecideLoadFailure,
    ::testing::Values(FailureCase{LoadFailureKind::NoConnection, 0, kUnreachable},
                      FailureCase{LoadFailureKind::NameNotResolved, 0, kUnreachable},
                      FailureCase{LoadFailureKind::TimedOut, 0, kUnreachable},
                      FailureCase{LoadFailureKind::Tls, 0, kNotPrivate},
                      // Gateways answering for a service that is not there.
                      FailureCase{LoadFailureKind::HttpStatus, 502, kUnreachable},
                      FailureCase{LoadFailureKind::HttpStatus, 503, kUnreachable},
                      FailureCase{LoadFailureKind::HttpStatus, 504, kUnreachable},
                      // Pages the service rendered itself stay.
                      FailureCase{LoadFailureKind::HttpStatus, 400, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 401, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 403, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 404, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 429, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 500, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 501, kLeave},
                      FailureCase{LoadFailureKind::HttpStatus, 505, kLeave},
                      // A load replaced by another, or refused by a navigation decision.
                      FailureCase{LoadFailureKind::Cancelled, 0, kLeave},
                      FailureCase{LoadFailureKind::Other, 0, kLeave}));

// ---------------------------------------------------------------- back-off

TEST(BackoffDelay, DoublesFromThreeSecondsToFiveMinutes) {
  // The delay is 3 s times two to the number of failed attempts, held at 300 s: six attempts give
  // 192 s, and seven would give 384 s and are cut. The huge count checks that the doubling cannot
  // overflow into a short delay. A draw of 0.5 is the middle, which adds no jitter.
  const std::vector<std::pair<unsigned, std::chrono::milliseconds>> table = {
      {0, 3s},  {1, 6s},   {2, 12s},  {3, 24s},  {4, 48s},
      {5, 96s}, {6, 192s}, {7, 300s}, {8, 300s}, {4000000000u, 300s},
  };
  for (const auto& [attempts, expected] : table)
    EXPECT_EQ(backoff_delay(attempts, 0.5), expected) << attempts << " failed attempts";
}

TEST(BackoffDelay, JitterSpreadsByAFifthEitherWay) {
  // The draw scales the delay by 0.8 plus 0.4 times the draw: 0.25 gives 0.9 and so 2700 ms, 0.75
  // gives 1.1 and so 3300 ms.
  EXPECT_EQ(backoff_delay(0, 0.0), 2400ms);
  EXPECT_EQ(backoff_delay(0, 0.25), 2700ms);
  EXPECT_EQ(backoff_delay(0, 0.75), 3300ms);
  // The jitter applies after the five-minute cap, so a capped delay runs from 240 s up to nearly
  // 360 s, above the cap itself.
  EXPECT_EQ(backoff_delay(7, 0.0), 240s);
  EXPECT_LE(backoff_delay(7, 0.999999), 360s);
  EXPECT_GT(backoff_delay(7, 0.999999), 359s);
  // Out-of-range draws are held to the range.
  EXPECT_EQ(backoff_delay(0, -3.0), 2400ms);
  // Held to 1, the draw gives 3 s times 1.2; the one below zero counts as 0.
  EXPECT_EQ(backoff_delay(0, 7.0), 3600ms);
}

// ---------------------------------------------------------------- crash-loop limit

struct EndsCase {
  // In ascending order and never empty, since the test keeps only the response to the last of
  // them.
  std::vector<std::chrono::milliseconds> ends;  // times of the ends, from a fixed start
  EndResponse last;                             // the response to the last end
};

class CrashLoop : public ::testing::TestWithParam<EndsCase> {};

TEST_P(CrashLoop, ThreeEndsWithinAMinuteStopTheReloads) {
  // A new history for each sequence, so no end carries over from another row.
  EndHistory history;
  const Clock::time_point start{};
  EndResponse response = EndResponse::ReloadWindows;
  for (auto at : GetParam().ends) response = history.record(start + at);
  EXPECT_EQ(response, GetParam().last);
}

// The reloads stop when the end two before the latest is less than 60 s old: 59999 ms stops them,
// 60 s does not. In the row ending at 80 s, the end at 70 s still reloads because the first is 70
// s old, but at 80 s the one from 40 s is the third within the minute. Ends 61 s apart never add
// up.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CrashLoop,
    ::testing::Values(EndsCase{{0ms}, EndResponse::ReloadWindows},
                      EndsCase{{0ms, 1s}, EndResponse::ReloadWindows},
                      EndsCase{{0ms, 1s, 2s}, EndResponse::ShowOfflinePages},
                      EndsCase{{0ms, 30s, 59999ms}, EndResponse::ShowOfflinePages},
                      // The first end is a full minute old when the third comes.
                      EndsCase{{0ms, 30s, 60s}, EndResponse::ReloadWindows},
                      EndsCase{{0ms, 40s, 70s}, EndResponse::ReloadWindows},
                      EndsCase{{0ms, 40s, 70s, 80s}, EndResponse::ShowOfflinePages},
                      EndsCase{{0ms, 61s, 122s, 183s}, EndResponse::ReloadWindows}));

}  // namespace
}  // namespace quorvel::recovery
