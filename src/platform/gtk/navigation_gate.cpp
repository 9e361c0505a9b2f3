/*
 * Filters popup loads by scheme first and, with the sandbox off, by host as well.
 */
#include "platform/gtk/navigation_gate.h"

#include "core/log.h"
#include "core/service.h"
#include "url/url.h"

namespace quorvel::gtk {

shell::NavigationDecision decide_popup_navigation(const char* uri, shell::WebSandbox sandbox) {
  auto address = url::parse(uri != nullptr ? uri : "");
  // A null uri is parsed as empty text; a failed parse must cancel here, before address is
  // dereferenced.
  if (!address || (address->scheme() != "https" && address->scheme() != "http"))
    return shell::NavigationDecision::Cancel;
  if (sandbox == shell::WebSandbox::Off && !is_service_host(*address)) {
    log_line("refused to load another site in a popup without the web sandbox");
    return shell::NavigationDecision::Cancel;
  }
  return shell::NavigationDecision::Allow;
}

}  // namespace quorvel::gtk
