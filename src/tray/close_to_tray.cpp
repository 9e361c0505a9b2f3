#include "tray/close_to_tray.h"

#include "core/catalog.h"
#include "core/labels.h"
#include "core/log.h"
#include "core/markers.h"

namespace quorvel {

shell::CloseDecision handle_close_request(AppContext& app, std::string_view label) {
  // A failure to hide still vetoes: the window and its page must survive.
  (void)app.shell.hide(label);
  if (label == labels::main && record_marker(app.system, markers::close_hint_shown)) {
    // The marker is recorded before showing, so a failed hint is not retried.
    auto shown =
        app.notifier.show_notification(localized_text(app.system, MessageKey::StillRunningTitle),
                                       localized_text(app.system, MessageKey::StillRunningBody));
    if (!shown) log_error("failed to show close hint", shown.error());
  }
  return shell::CloseDecision::Veto;
}

}  // namespace quorvel
