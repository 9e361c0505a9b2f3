/*
 * Finds the installed hunspell dictionaries that fit the user's languages and turns on WebKit's
 * spell checking with them. The names from all folders are joined into one list, which
 * spelling_languages() matches against the preferred languages. When nothing matches, the context
 * is left untouched and a log line names the languages wanted.
 */
#include "platform/gtk/spelling_gtk.h"

#include <glib.h>

#include <algorithm>
#include <system_error>

#include "core/browser_keys.h"
#include "core/log.h"
#include "shell/system.h"

namespace quorvel::gtk {

std::vector<std::filesystem::path> dictionary_folders() {
  std::vector<std::filesystem::path> folders;
  folders.emplace_back(std::filesystem::path(g_get_user_config_dir()) / "enchant" / "hunspell");
  for (const char* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir)
    folders.emplace_back(std::filesystem::path(*dir) / "hunspell");
  folders.emplace_back("/usr/share/myspell");
  return folders;
}

std::vector<std::string> dictionaries_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing or unreadable folder gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto& path = entry.path();
    if (path.extension() != ".dic" || !entry.is_regular_file(error)) continue;
    auto aff = path;
    // "de_DE.dic" needs "de_DE.aff" beside it and is then listed as "de_DE".
    aff.replace_extension(".aff");
    if (std::filesystem::exists(aff, error)) names.push_back(path.stem().string());
  }
  // Directory order is unspecified; sorting gives the same list every time.
  std::sort(names.begin(), names.end());
  return names;
}

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> installed;
  for (const auto& folder : dictionary_folders())
    for (auto& name : dictionaries_in(folder)) installed.push_back(std::move(name));
  const std::vector<std::string> preferred = shell::preferred_language_names();
  const std::vector<std::string> languages = spelling_languages(preferred, installed);
  if (languages.empty()) {
    std::string wanted;
    for (const auto& name : preferred) wanted += (wanted.empty() ? "" : ", ") + name;
    log_line("spell checking has no dictionary for the languages " +
             (wanted.empty() ? std::string("of the C locale") : wanted));
    return;
  }
  std::vector<const char*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  // WebKit expects a null-terminated array. Its pointers borrow from `languages`, which must stay
  // unchanged until the call below.
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace quorvel::gtk
