// Spell checking in the user's languages, with the hunspell dictionaries enchant finds.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::gtk {

// The folders enchant's hunspell provider reads, the user's own first.
std::vector<std::filesystem::path> dictionary_folders();
// The dictionaries ("en_US") a folder holds: a ".dic" file with its ".aff" beside it.
std::vector<std::string> dictionaries_in(const std::filesystem::path& folder);

// Turns spell checking on for every view of the context, in the languages of
// core/browser_keys.h's rule; a line on stderr when no dictionary matches.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace quorvel::gtk
