// Links of the "quorvel" scheme: sign-in and integration callbacks.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "url/url.h"

namespace quorvel {

enum class LinkHandling { Handled, NotHandled };

// Holds the links the process started with and tells subscribers of new ones.
class DeepLinkService {
 public:
  // Applies the single-argument rule to the process's own arguments.
  explicit DeepLinkService(const std::vector<std::string>& process_arguments);
  std::vector<url::Url> current_links() const;
  void subscribe(std::function<void(const std::vector<url::Url>&)> on_new_links);
  // A second launch's argument list: exactly one argument after the program path
  // that parses as a URL of a registered scheme becomes the current link and is notified.
  void take_arguments(const std::vector<std::string>& arguments);

 private:
  std::vector<url::Url> current_;
  std::vector<std::function<void(const std::vector<url::Url>&)>> subscribers_;
};

// Opens an address in the main window (building it when missing). The windows feature owns
// that operation and itself uses this feature's navigation rules, so the assembly hands it
// in rather than this feature calling it.
using OpenInMainWindow = std::function<void(AppContext&, const url::Url&)>;

LinkHandling handle_deep_link(AppContext& app, const url::Url& link,
                              const OpenInMainWindow& open_in_main_window);
void handle_link_batch(AppContext& app, const std::vector<url::Url>& links,
                       const OpenInMainWindow& open_in_main_window);
// Set-up step: handle the start links, then subscribe to new ones.
void start_deep_links(AppContext& app, OpenInMainWindow open_in_main_window);

}  // namespace quorvel
