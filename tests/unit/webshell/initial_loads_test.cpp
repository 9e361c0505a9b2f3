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
// outlives the scripts run on `loads`.
void run(const std::string& script, InitialLoads& loads, std::vector<std::string>& started) {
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
    std::vector<std::string> started;
    run(c.script, loads, started);
    EXPECT_EQ(joined(started), c.started) << c.script;
  }
}

TEST(InitialLoads, WaitingWindowKeepsItsAddress) {
  InitialLoads loads;
  std::vector<std::string> started;
  run("+main +quick", loads, started);
  EXPECT_EQ(loads.waiting_address("quick"), "https://app.test/quick");
  EXPECT_FALSE(loads.waiting_address("main"));  // loading: the webview has the address
  run("finished:main", loads, started);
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
