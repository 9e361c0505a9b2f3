/*
 * Decides what key presses, wheel turns, language preferences and menu items mean for a window, as
 * functions that keep no state between calls. Input goes through constant tables: the kind of
 * window is checked first, then the key and its modifiers are matched exactly. The resulting
 * BrowserAction is only a value; for zooming, the caller passes it on to next_zoom with the
 * current factor. The dictionary and menu functions work apart from the key tables, but the menu
 * rules use the same window kinds.
 */
#include "core/browser_keys.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/service.h"

namespace quorvel {

namespace {

using shell::WindowKind;

// The modifiers that take part in a binding; Super is never one of ours.
constexpr unsigned kRelevant = Control | Shift | Alt | Super;

struct Binding {
  Key key;
  unsigned modifiers;
  BrowserAction action;
};

// Zoom: the keys of both layouts' plus ("+" is Shift+"=" on US keyboards, its own key on
// others), so Ctrl+Shift+"=" and Ctrl+"+" with or without Shift all zoom in.
constexpr std::array kZoomBindings{
    Binding{Key::Plus, Control, BrowserAction::ZoomIn},
    Binding{Key::Plus, Control | Shift, BrowserAction::ZoomIn},
    Binding{Key::Equal, Control, BrowserAction::ZoomIn},
    Binding{Key::Equal, Control | Shift, BrowserAction::ZoomIn},
    Binding{Key::Minus, Control, BrowserAction::ZoomOut},
    Binding{Key::Digit0, Control, BrowserAction::ZoomReset},
};

constexpr std::array kContentBindings{
    Binding{Key::F, Control, BrowserAction::Find},
    Binding{Key::F3, NoModifier, BrowserAction::FindNext},
    Binding{Key::G, Control, BrowserAction::FindNext},
    Binding{Key::F3, Shift, BrowserAction::FindPrevious},
    Binding{Key::G, Control | Shift, BrowserAction::FindPrevious},
    Binding{Key::R, Control, BrowserAction::Reload},
    Binding{Key::F5, NoModifier, BrowserAction::Reload},
    Binding{Key::R, Control | Shift, BrowserAction::ReloadBypassingCache},
    Binding{Key::F5, Control, BrowserAction::ReloadBypassingCache},
    Binding{Key::Left, Alt, BrowserAction::Back},
    Binding{Key::Right, Alt, BrowserAction::Forward},
    Binding{Key::P, Control, BrowserAction::Print},
};

// The modifiers have to match exactly, so an extra one defeats a binding: Ctrl+Alt+F holds 1 | 4 =
// 5 while Find asks for 1. Bits outside kRelevant are dropped first, so other flags a toolkit sets
// do not get in the way. Super stays in the mask although no binding has it, which makes any press
// with Super held find nothing.
template <std::size_t N>
std::optional<BrowserAction> look_up(const std::array<Binding, N>& table, KeyStroke press) {
  const unsigned held = press.modifiers & kRelevant;
  for (const Binding& b : table)
    if (b.key == press.key && b.modifiers == held) return b.action;
  return std::nullopt;
}

bool zooms(WindowKind kind) { return kind == WindowKind::Content || kind == WindowKind::Auxiliary; }

// Has to stay in ascending order: next_zoom takes the first larger step from the front and the
// first smaller one from the back.
constexpr std::array kZoomSteps{0.25, 0.33, 0.50, 0.67, 0.75, 0.80, 0.90, 1.00, 1.10,
                                1.25, 1.50, 1.75, 2.00, 2.50, 3.00, 4.00, 5.00};

// Factors within this of a step are that step (a zoom level read back from an engine is not
// exactly the value set).
constexpr double kSame = 0.005;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "pt-BR.UTF-8@x" -> language "pt", country "BR".
struct LanguageName {
  std::string language;
  std::string country;
};

// The encoding and modifier suffix is cut before the comparison with "C", so that "C.UTF-8" also
// names no language. Everything after the first "-" or "_" counts as the country: "zh_Hant_TW"
// gives "HANT_TW", and if no dictionary has that name the lookup falls back to the language's
// usual country.
std::optional<LanguageName> parse_language(std::string_view name) {
  const auto end = name.find_first_of(".@");
  if (end != std::string_view::npos) name = name.substr(0, end);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  const auto cut = name.find_first_of("-_");
  LanguageName out;
  out.language = lower(name.substr(0, cut));
  if (cut != std::string_view::npos) out.country = upper(name.substr(cut + 1));
  if (out.language.empty()) return std::nullopt;
  return out;
}

// The country a bare language's dictionary usually carries where it is not the language's own
// code in capitals.
std::string_view usual_country(std::string_view language) {
  if (language == "en") return "US";
  if (language == "pt") return "BR";
  if (language == "ja") return "JP";
  if (language == "vi") return "VN";
  if (language == "da") return "DK";
  if (language == "sv") return "SE";
  if (language == "uk") return "UA";
  if (language == "cs") return "CZ";
  if (language == "el") return "GR";
  if (language == "ko") return "KR";
  if (language == "zh") return "CN";
  return {};
}

}  // namespace

std::optional<BrowserAction> browser_action(WindowKind kind, KeyStroke press, bool find_open) {
  if (!zooms(kind)) return std::nullopt;
  // Zoom keys come before the content check because auxiliary windows zoom too but have none of
  // the other bindings.
  if (auto zoom = look_up(kZoomBindings, press)) return zoom;
  if (kind != WindowKind::Content) return std::nullopt;
  // Escape is kept out of the table because its meaning depends on find_open; with the bar closed
  // the result is empty and the key does nothing here.
  if (press.key == Key::Escape && (press.modifiers & kRelevant) == NoModifier)
    return find_open ? std::optional(BrowserAction::CloseFind) : std::nullopt;
  return look_up(kContentBindings, press);
}

std::optional<BrowserAction> wheel_action(WindowKind kind, WheelDirection direction,
                                          unsigned modifiers) {
  if (!zooms(kind) || (modifiers & kRelevant) != Control) return std::nullopt;
  return direction == WheelDirection::Up ? BrowserAction::ZoomIn : BrowserAction::ZoomOut;
}

std::span<const double> zoom_steps() { return kZoomSteps; }

// The kSame margin stops a factor read back slightly off from landing on its own step again:
// 1.0987 zooming in skips 1.10, which is not above 1.1037, and gives 1.25. A factor between steps
// moves to its neighbour, so 1.2 zooming out gives 1.10. Zero, negative and non-finite factors
// restart at 1.0, and an action that is not a zoom returns the factor unchanged.
double next_zoom(double current, BrowserAction action) {
  if (action == BrowserAction::ZoomReset || !std::isfinite(current) || current <= 0) return 1.0;
  if (action == BrowserAction::ZoomIn) {
    for (double step : kZoomSteps)
      if (step > current + kSame) return step;
    return kZoomSteps.back();
  }
  if (action == BrowserAction::ZoomOut) {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
      if (*it < current - kSame) return *it;
    return kZoomSteps.front();
  }
  return current;
}

std::string find_match_text(Language language, unsigned matches) {
  if (matches == 0) return std::string(text_in(language, MessageKey::FindNoMatches));
  if (matches == 1) return std::string(text_in(language, MessageKey::FindOneMatch));
  std::string shown(text_in(language, MessageKey::FindMatches));
  constexpr std::string_view placeholder = "{count}";
  if (const auto at = shown.find(placeholder); at != std::string::npos)
    shown.replace(at, placeholder.size(), std::to_string(matches));
  return shown;
}

// Each preferred language adds at most one dictionary, the first hit of four ever looser tries.
// With "de_DE" and "en_GB" installed, "de_AT" misses its exact name and takes "de_DE"; "en" misses
// "en_US" and plain "en" and takes "en_GB". A language without any dictionary is skipped.
std::vector<std::string> spelling_languages(std::span<const std::string> preferred,
                                            std::span<const std::string> installed) {
  // The sorted copy is needed by binary_search, and it makes the last fallback independent of the
  // order in which dictionaries were listed.
  std::vector<std::string> sorted(installed.begin(), installed.end());
  std::sort(sorted.begin(), sorted.end());
  auto has = [&](std::string_view name) {
    return std::binary_search(sorted.begin(), sorted.end(), name, std::less<>());
  };
  std::vector<std::string> out;
  // Different preferences can end at one dictionary, as "de_AT" and "de" may both do with "de_DE";
  // the earlier place in the order is kept.
  auto add = [&](const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const std::string& entry : preferred) {
    auto name = parse_language(entry);
    if (!name) continue;
    if (!name->country.empty()) {
      const std::string exact = name->language + "_" + name->country;
      if (has(exact)) {
        add(exact);
        continue;
      }
    }
    const std::string_view usual = usual_country(name->language);
    // Without an entry in usual_country the code in capitals serves as the country: "fr" becomes
    // "fr_FR".
    const std::string own =
        name->language + "_" + (usual.empty() ? upper(name->language) : std::string(usual));
    if (has(own)) {
      add(own);
      continue;
    }
    if (has(name->language)) {
      add(name->language);
      continue;
    }
    const std::string prefix = name->language + "_";
    for (const std::string& dictionary : sorted) {
      if (dictionary.starts_with(prefix)) {
        add(dictionary);
        break;
      }
    }
  }
  return out;
}

bool keep_menu_item(MenuItem item, const MenuContext& context) {
  const bool content = context.kind == WindowKind::Content;
  // Lists every MenuItem and has no default, so a compiler that checks enum switches can point out
  // a new item without a rule. The return after the switch drops values outside the enum.
  switch (item) {
    // Editing and the clipboard work in every window with a page of the service.
    case MenuItem::Cut:
    case MenuItem::Copy:
    case MenuItem::Paste:
    case MenuItem::Delete:
    case MenuItem::SelectAll:
    case MenuItem::SpellingGuess:
    case MenuItem::NoGuessesFound:
    case MenuItem::IgnoreSpelling:
    case MenuItem::LearnSpelling:
    case MenuItem::InputMethods:
    case MenuItem::UnicodeControl:
    case MenuItem::FontStyle:
    case MenuItem::CopyLinkAddress:
    case MenuItem::CopyImage:
    case MenuItem::CopyImageAddress:
    case MenuItem::CopyMediaAddress:
    case MenuItem::Separator:
      return context.kind != WindowKind::Splash;
    case MenuItem::MediaControl:
    case MenuItem::Back:
    case MenuItem::Forward:
    case MenuItem::Stop:
    case MenuItem::Reload:
      return content;
    // The download rule saves linked files of the service, and only from a click on them.
    case MenuItem::DownloadLinkedFile:
      return content && context.link && is_same_origin(*context.link);
    // In-app windows of a page's choosing, downloads the rule refuses, the inspector and
    // "Open Link", which navigates without a gesture the navigation rules accept: gone.
    case MenuItem::OpenLink:
    case MenuItem::OpenLinkInNewWindow:
    case MenuItem::OpenImageInNewWindow:
    case MenuItem::DownloadImage:
    case MenuItem::OpenMediaInNewWindow:
    case MenuItem::DownloadMedia:
    case MenuItem::InspectElement:
    case MenuItem::Other:
      return false;
  }
  return false;
}

bool offer_open_in_browser(const MenuContext& context) {
  if (context.kind != WindowKind::Content || !context.link) return false;
  const std::string_view scheme = context.link->scheme();
  // The opposite origin test to DownloadLinkedFile, so no link gets both items.
  return (scheme == "https" || scheme == "http") && !is_same_origin(*context.link);
}

}  // namespace quorvel
