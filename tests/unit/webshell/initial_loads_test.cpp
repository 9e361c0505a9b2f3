// The order of the windows' first page loads: the first service page loads alone, the others
// follow once it settles, when their window is needed, or at the time limit.
#include "webshell/initial_loads.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::webshell {
namespace {

using shell::ContentSource;

// A script of events, one per word: "+name" a remote window, "*name" an embedded one,
// "finished:name", "now:name", "drop:name", "limit", "cancel". The loads started are added to
// `started`, in order; a load asked for in one script may start in a later one, so `started`
// must outlive every script run on `loads`.
void run_into(const std::string& script, InitialLoads& loads, std::vector<std::string>& started) {
  std::istringstream words(script);
  for (std::string word; words >> word;) {
    const auto colon = word.find(':');
    const std::string arg = colon == std::string::npos ? "" : word.substr(colon + 1);
    if (word[0] == '+' || word[0] == '*') {
      const std::string label = word.substr(1);
      loads.request(label, word[0] == '+' ? ContentSource::Remote : ContentSource::Embedded,
                    "https://app.test/" + label, [&started, label] { started.push_back(label); });
    } else if (word.starts_with("finished:")) {
      loads.finished(arg);
    } else if (word.starts_with("now:")) {
      loads.start_now(arg);
    } else if (word.starts_with("drop:")) {
      loads.drop(arg);
    } else if (word == "limit") {
      loads.release_all();
    } else if (word == "cancel") {
      loads.cancel_all();
    } else {
      ADD_FAILURE() << "unknown step " << word;
    }
  }
}

// For a script after which no load starts later: the callbacks write into `started`, which ends
// with the call.
std::vector<std::string> run(const std::string& script, InitialLoads& loads) {
  std::vector<std::string> started;
  run_into(script, loads, started);
  return started;
}

std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : " ") + l;
  return out;
}

TEST(InitialLoads, OrderOfFirstLoads) {
  struct Case {
    const char* script;
    const char* started;
  } cases[] = {
      // A visible start: the splash at once, the first service page alone, the rest after it.
      {"*splash +main +quick +preview +notify", "splash main"},
      {"*splash +main +quick +preview +notify finished:main", "splash main quick preview notify"},
      // Only the leading page settles the order; another window's load does not.
      {"+main +quick finished:quick", "main"},
      // A window needed before then loads at once, and only once.
      {"+main +quick +preview now:preview finished:main", "main preview quick"},
      {"+main +quick now:quick now:quick finished:main", "main quick"},
      // A first load replaced by another (navigation, substitute page) or a window gone.
      {"+main +quick +preview drop:quick finished:main", "main preview"},
      {"+main +quick drop:main", "main quick"},
      // The time limit, and nothing waits after it.
      {"+main +quick limit +preview finished:main", "main quick preview"},
      // Windows created after the order settled load at once.
      {"+main finished:main +quick", "main quick"},
      // A shell that ends starts nothing more.
      {"+main +quick cancel finished:main limit", "main"},
  };
  for (const auto& c : cases) {
    InitialLoads loads;
    EXPECT_EQ(joined(run(c.script, loads)), c.started) << c.script;
  }
}

TEST(InitialLoads, SettledRunsOnceAfterTheWaitingLoadsStarted) {
  struct Case {
    const char* script;
    const char* started;  // "settled" marks where the callback ran
  } cases[] = {
      {"*splash +main +quick", "splash main"},  // the leader still loads
      {"*splash +main +quick finished:main", "splash main quick settled"},
      {"+main +quick finished:quick", "main"},  // not by another window's load
      {"+main +quick drop:main", "main quick settled"},
      {"+main +quick limit finished:main limit", "main quick settled"},
      {"+main +quick now:quick", "main quick"},  // a window needed early settles nothing
      {"+main cancel finished:main limit", "main"},
  };
  for (const auto& c : cases) {
    InitialLoads loads;
    std::vector<std::string> seen;
    // Set before the first request, as a shell does when it is made.
    loads.when_settled([&seen] { seen.push_back("settled"); });
    run_into(c.script, loads, seen);
    EXPECT_EQ(joined(seen), c.started) << c.script;
  }
}

TEST(InitialLoads, SettledAskedForLateRunsAtOnce) {
  InitialLoads loads;
  run("+main finished:main", loads);
  int runs = 0;
  loads.when_settled([&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(InitialLoads, WaitingWindowKeepsItsAddress) {
  InitialLoads loads;
  // Quick's load, asked for in the first script, starts in the second.
  std::vector<std::string> started;
  run_into("+main +quick", loads, started);
  EXPECT_EQ(loads.waiting_address("quick"), "https://app.test/quick");
  EXPECT_FALSE(loads.waiting_address("main"));  // loading: the webview has the address
  run_into("finished:main", loads, started);
  EXPECT_FALSE(loads.waiting_address("quick"));
  EXPECT_EQ(joined(started), "main quick");
}

TEST(InitialLoads, StartThatSettlesTheLeaderAtOnceRunsEachLoadOnce) {
  // A load that fails at once reports its end from inside the start.
  InitialLoads loads;
  std::vector<std::string> started;
  loads.request("main", ContentSource::Remote, "https://app.test/", [&] {
    started.push_back("main");
  });
  loads.request("quick", ContentSource::Remote, "https://app.test/q", [&] {
    started.push_back("quick");
    loads.finished("main");
  });
  loads.request("preview", ContentSource::Remote, "https://app.test/p", [&] {
    started.push_back("preview");
  });
  loads.finished("main");
  EXPECT_EQ(joined(started), "main quick preview");
}

}  // namespace
}  // namespace quorvel::webshell
