/*
 * Composes the tray tooltip from a status value alone, so the same language and status give the
 * same text.
 */
#include "tray/tray_tooltip.h"

#include <string_view>

namespace quorvel {

namespace {

std::string with_version(std::string_view text, std::string_view version) {
  std::string out(text);
  constexpr std::string_view placeholder = "{version}";
  // Only the first placeholder is filled; a text without one is returned unchanged.
  if (auto at = out.find(placeholder); at != std::string::npos)
    out.replace(at, placeholder.size(), version);
  return out;
}

}  // namespace

std::string tray_tooltip(Language language, const TrayStatus& status) {
  std::string text = "quorvel";
  if (status.update_ready) {
    // The line break goes before each added line, so a status with nothing to report gives just
    // "quorvel", with no trailing break.
    text += '\n';
    text += with_version(text_in(language, MessageKey::TrayUpdateReady), *status.update_ready);
  }
  if (status.add_task_shortcut_unavailable) {
    text += '\n';
    text += text_in(language, MessageKey::TrayShortcutUnavailable);
  }
  if (status.web_sandbox_off) {
    text += '\n';
    text += text_in(language, MessageKey::TrayWebSandboxOff);
  }
  return text;
}

}  // namespace quorvel
