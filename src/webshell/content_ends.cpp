/*
 * Folds the end notices of many views into one pending report, kept in due_ until take empties it.
 * The first notice fills due_ and asks for a post; others are absorbed meanwhile. For an end the
 * application began, the awaiting set outlives take, so late notices still count as that same end.
 */
#include "webshell/content_ends.h"

#include <utility>

namespace quorvel::webshell {

ContentEndReports::Delivery ContentEndReports::view_ended(std::string_view label,
                                                          shell::WebContentEnd how) {
  if (application_end_) {
    if (auto it = application_end_->awaiting.find(label); it != application_end_->awaiting.end()) {
      application_end_->awaiting.erase(it);
      // The views tell of it one by one, in this turn of the loop or later: one end.
      const bool first = !std::exchange(application_end_->reported, true);
      // The flag is read before this, since the reset destroys it.
      if (application_end_->awaiting.empty()) application_end_.reset();
      if (!first) return Delivery::AlreadyDue;
      how = shell::WebContentEnd::EndedByApplication;
      // A report already due has its task posted, so only its cause changes.
      if (due_) {
        due_ = how;
        return Delivery::AlreadyDue;
      }
    }
  }
  // Every view of the group tells of the same end: the first one's report stands.
  if (due_) return Delivery::AlreadyDue;
  due_ = how;
  return Delivery::Post;
}

std::optional<shell::WebContentEnd> ContentEndReports::take() {
  return std::exchange(due_, std::nullopt);
}

void ContentEndReports::application_ending(const std::vector<std::string>& labels) {
  if (!application_end_) application_end_.emplace();
  // Asking again while views are still awaited merges the labels and allows one more report.
  application_end_->reported = false;
  application_end_->awaiting.insert(labels.begin(), labels.end());
  if (application_end_->awaiting.empty()) application_end_.reset();
}

void ContentEndReports::page_finished(std::string_view label) {
  // Until the end is reported, a finished load may still come from the old content, so the view
  // stays awaited.
  if (application_end_ && application_end_->reported) stop_awaiting(label);
}

void ContentEndReports::view_gone(std::string_view label) { stop_awaiting(label); }

void ContentEndReports::forget_application_end() { application_end_.reset(); }

void ContentEndReports::stop_awaiting(std::string_view label) {
  if (!application_end_) return;
  if (auto it = application_end_->awaiting.find(label); it != application_end_->awaiting.end())
    application_end_->awaiting.erase(it);
  if (application_end_->awaiting.empty()) application_end_.reset();
}

}  // namespace quorvel::webshell
