// The ends of the web content a shell's views share, as each view tells of them: one report to
// the application per end, however many views saw it, and ready for the next end once the
// report is out. An end the application asked for is reported as its own, even where the
// engine tells of it view by view and late (WebView2 ends the renderers one by one).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_shell.h"

namespace quorvel::webshell {

class ContentEndReports {
 public:
  enum class Delivery { AlreadyDue, Post };

  // A view tells of the end of its web content. Post: the shell posts `take` to its loop, to
  // run once every view has had its say in the current turn.
  [[nodiscard]] Delivery view_ended(std::string_view label, shell::WebContentEnd how);
  // The end to report, once, from the posted task; nothing when it was already reported.
  std::optional<shell::WebContentEnd> take();

  // The application is ending the web content of these views: their reports, in this turn or
  // later, are one EndedByApplication end.
  void application_ending(const std::vector<std::string>& labels);
  // The view finished loading a page: a living renderer serves it, so after the end was
  // reported it will not tell of it any more.
  void page_finished(std::string_view label);
  // The view is gone: it is not waited for.
  void view_gone(std::string_view label);
  // The views were replaced: nothing is left to tell of the application's end.
  void forget_application_end();

 private:
  std::optional<shell::WebContentEnd> due_;
  struct ApplicationEnd {
    std::set<std::string, std::less<>> awaiting;  // the views that have not told of it yet
    bool reported = false;
  };
  std::optional<ApplicationEnd> application_end_;
  void stop_awaiting(std::string_view label);
};

}  // namespace quorvel::webshell
