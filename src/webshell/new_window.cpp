/*
 * Validates a new window's label and works out its first address, returning errors as values
 * before anything is built.
 */
#include "webshell/new_window.h"

#include "core/assets.h"
#include "url/url.h"
#include "webshell/web_content.h"

namespace quorvel::webshell {

Status check_label(const shell::WindowSettings& settings, LabelInUse in_use) {
  if (settings.label.empty()) return fail("a window needs a label");
  if (in_use == LabelInUse::Yes)
    return fail("a window labelled \"" + settings.label + "\" already exists");
  return {};
}

Result<std::string> first_address(const shell::WindowSettings& settings) {
  if (settings.source == shell::ContentSource::Embedded) {
    // Both "a.html" and "/a.html" are looked up as "/a.html"; the error below quotes the setting
    // as given.
    const std::string path =
        settings.address.starts_with('/') ? settings.address : "/" + settings.address;
    if (!assets::find(path)) return fail("no embedded asset \"" + settings.address + "\"");
    return embedded_address(path);
  }
  auto parsed = url::parse(settings.address);
  if (!parsed) return fail("not a valid address: \"" + settings.address + "\"");
  return std::string(parsed->href());
}

}  // namespace quorvel::webshell
