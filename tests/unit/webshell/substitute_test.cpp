// Which of a web view's load events are page events while a substitute page stands in for one
// that could not load, as the two engines tell of their loads: WebKit without ids (load-changed
// STARTED / FINISHED), WebView2 with its navigation ids.
#include "webshell/substitute.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace quorvel::webshell {
namespace {

// A script of events, one per word: "request", "refused" (the toolkit refused the last
// request), "start" / "start:ID", "finish" / "finish:ID", "commit" (any other load event),
// "navigate", "ended". Each start, finish and commit answers "P" (a page event) or "-".
std::string run(const std::string& script, SubstituteState& state) {
  std::string answers;
  auto answer = [&](bool page) {
    if (!answers.empty()) answers += ' ';
    answers += page ? 'P' : '-';
  };
  std::optional<Substitute> before;
  std::istringstream words(script);
  for (std::string word; words >> word;) {
    const auto colon = word.find(':');
    const std::string step = word.substr(0, colon);
    std::optional<LoadId> id;
    if (colon != std::string::npos) id = std::stoull(word.substr(colon + 1));
    if (step == "request") {
      before = state.request();
    } else if (step == "refused") {
      if (!before) {
        ADD_FAILURE() << "nothing was requested: " << script;
        continue;
      }
      state.withdraw(*before);
    } else if (step == "start") {
      answer(state.on_load_started(id));
    } else if (step == "finish") {
      answer(state.on_load_finished(id));
    } else if (step == "commit") {
      answer(!state.suppresses_page_events());
    } else if (step == "navigate") {
      state.on_navigation();
    } else if (step == "ended") {
      state.on_content_ended();
    } else {
      ADD_FAILURE() << "unknown step " << word;
    }
  }
  return answers;
}

struct Case {
  const char* name;
  const char* script;
  const char* answers;
  Substitute after;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SubstitutePageEvents : public ::testing::TestWithParam<Case> {};

TEST_P(SubstitutePageEvents, AnswerEachLoadEvent) {
  const auto& c = GetParam();
  SubstituteState state;
  EXPECT_EQ(run(c.script, state), c.answers) << c.script;
  EXPECT_EQ(state.state(), c.after) << c.script;
  EXPECT_EQ(state.suppresses_page_events(), c.after != Substitute::None);
  EXPECT_EQ(state.awaits_start(), c.after == Substitute::Requested);
}

using enum Substitute;
INSTANTIATE_TEST_SUITE_P(
    Sequences, SubstitutePageEvents,
    ::testing::Values(
        Case{"pages_alone", "start commit finish start finish", "P P P P P", None},
        // WebKit: the failed load's own finish, then the substitute's start, commit and finish.
        Case{"webkit_substitute_after_a_failure",
             "start request finish start commit finish start finish", "P - - - - P P", None},
        Case{"webkit_asked_not_started", "start request finish commit", "P - -", Requested},
        Case{"webkit_start_while_loading_stays_the_substitutes", "request start start commit",
             "- - -", Loading},
        // WebView2: the replaced load completes late, even after the substitute started; only
        // the substitute's own completion ends it.
        Case{"webview2_substitute_after_a_failure",
             "start:1 request finish:1 start:2 finish:1 commit finish:2 start:3 finish:3",
             "P - - - - - P P", None},
        Case{"webview2_other_completion_while_loading", "request start:7 finish:6", "- -",
             Loading},
        // What resets it: the application's navigation, a page navigation let through, the end
        // of the web content with the substitute on its way.
        Case{"navigation_while_asked", "request navigate start finish", "P P", None},
        Case{"navigation_while_loading", "request start:2 navigate finish:2", "- P", None},
        Case{"content_ended_while_asked", "request ended start", "P", None},
        Case{"content_ended_while_loading", "request start ended commit finish", "- P P", None},
        // A request the toolkit refused leaves the view as it was.
        Case{"refused_request", "request refused start finish", "P P", None},
        Case{"refused_second_request_keeps_the_first_substitute",
             "request start:4 request refused finish:3 finish:4 start", "- - - P", None},
        // A second substitute asked for while the first loads: its own start follows.
        Case{"second_request_while_loading", "request start:4 request finish:4 start:5 finish:5",
             "- - - -", None}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::webshell
