// One report per end of the shared web content, however many views tell of it and when: the
// views of one WebKit process all tell in one dispatch, WebView2's renderers one by one.
#include "webshell/content_ends.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::webshell {
namespace {

using shell::WebContentEnd;

std::vector<std::string> labels_in(const std::string& list) {
  std::vector<std::string> labels;
  std::istringstream parts(list);
  for (std::string label; std::getline(parts, label, ',');)
    if (!label.empty()) labels.push_back(label);
  return labels;
}

const char* name_of(WebContentEnd how) {
  switch (how) {
    case WebContentEnd::Crashed:
      return "crashed";
    case WebContentEnd::ExceededMemory:
      return "memory";
    case WebContentEnd::EndedByApplication:
      return "by-app";
  }
  return "?";
}

// A script, one step per word: "crashed:label" / "memory:label" / "by-app:label" (the view
// tells of an end), "take" (the posted task runs), "app:label,label" (the application ends
// these views' content), "loaded:label", "gone:label", "forget". Each end answers "post" or
// "-" (a report is already due); each take the end reported, or "none".
std::string run(const std::string& script) {
  ContentEndReports ends;
  std::string out;
  auto say = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
  std::istringstream words(script);
  for (std::string word; words >> word;) {
    const auto colon = word.find(':');
    const std::string step = word.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : word.substr(colon + 1);
    if (step == "crashed" || step == "memory" || step == "by-app") {
      const WebContentEnd how = step == "crashed"  ? WebContentEnd::Crashed
                                : step == "memory" ? WebContentEnd::ExceededMemory
                                                   : WebContentEnd::EndedByApplication;
      say(ends.view_ended(arg, how) == ContentEndReports::Delivery::Post ? "post" : "-");
    } else if (step == "take") {
      auto how = ends.take();
      say(how ? name_of(*how) : "none");
    } else if (step == "app") {
      ends.application_ending(labels_in(arg));
    } else if (step == "loaded") {
      ends.page_finished(arg);
    } else if (step == "gone") {
      ends.view_gone(arg);
    } else if (step == "forget") {
      ends.forget_application_end();
    } else {
      ADD_FAILURE() << "unknown step " << word;
    }
  }
  return out;
}

TEST(ContentEndReports, OneReportPerEnd) {
  struct Case {
    const char* script;
    const char* transcript;
  } cases[] = {
      // Every view tells of one end in the same turn: the first view's kind is the report.
      {"crashed:main crashed:quick take", "post - crashed"},
      {"memory:main crashed:quick take", "post - memory"},
      {"by-app:main by-app:quick take", "post - by-app"},
      // Reported once; the next end after it is a new one.
      {"crashed:main take take", "post crashed none"},
      {"crashed:main take memory:main crashed:quick take", "post crashed post - memory"},
      // The application's end, told by each renderer in one turn or in turns: one report of
      // its own, and a later crash is an end of its own.
      {"app:main,capture crashed:main crashed:capture take crashed:capture take",
       "post - by-app post crashed"},
      {"app:main,capture crashed:main take crashed:capture take crashed:capture take",
       "post by-app - none post crashed"},
      // A crash already due when the application's end is told: the application's stands.
      {"app:main crashed:capture crashed:main take", "post - by-app"},
      // A window its end did not reach loads a page again, or goes: it is not waited for.
      {"app:main,capture crashed:main take loaded:capture crashed:capture take",
       "post by-app post crashed"},
      {"app:main,capture crashed:main take gone:capture crashed:capture take",
       "post by-app post crashed"},
      // A page loaded before the end was reported is no sign yet.
      {"app:main,capture loaded:capture crashed:main take crashed:capture take",
       "post by-app - none"},
      // Nothing to wait for: no views, or the views were replaced.
      {"app: crashed:main take", "post crashed"},
      {"app:main forget crashed:main take", "post crashed"},
      {"app:main gone:main crashed:main take", "post crashed"},
      // The application ends the content again: a new end of its own.
      {"app:main,capture crashed:main take app:main crashed:main take crashed:capture take",
       "post by-app post by-app - none"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.transcript) << c.script;
}

}  // namespace
}  // namespace quorvel::webshell
