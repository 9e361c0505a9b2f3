// What a window offers of a browser tab: which key does what in which kind of window, the zoom
// steps, the spelling dictionaries for the user's languages and the context menu's items. Every
// shell maps its toolkit's events onto these values and calls its engine; the rules live here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog.h"
#include "shell/window_shell.h"

namespace quorvel {

// The keys a browser gives meaning to, independent of any toolkit's key codes.
enum class Key {
  Plus,    // "+" (also Shift+"=" on US layouts, and the keypad's plus)
  Equal,   // "="
  Minus,   // "-" and the keypad's minus
  Digit0,  // "0" and the keypad's 0
  F,
  G,
  P,
  R,
  F3,
  F5,
  Left,
  Right,
  Escape,
  Other
};

// Modifier flags as held with a key (a bit set of Modifier values).
enum Modifier : unsigned {
  NoModifier = 0,
  Control = 1u << 0,
  Shift = 1u << 1,
  Alt = 1u << 2,
  Super = 1u << 3,
};

struct KeyStroke {
  Key key = Key::Other;
  unsigned modifiers = NoModifier;
};

enum class BrowserAction {
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Find,
  FindNext,
  FindPrevious,
  CloseFind,
  Reload,
  ReloadBypassingCache,
  Back,
  Forward,
  Print,
};

// The action of a key press the page left unhandled in a window of `kind`; nothing when the key
// means nothing there. A key the page handled itself never comes here: it stays the page's.
// `find_open` says whether the window's find bar is shown (Escape closes it only then).
std::optional<BrowserAction> browser_action(shell::WindowKind kind, KeyStroke press,
                                            bool find_open = false);

// Ctrl+wheel: one step per notch, in every kind of window that zooms.
enum class WheelDirection { Up, Down };
std::optional<BrowserAction> wheel_action(shell::WindowKind kind, WheelDirection direction,
                                          unsigned modifiers);

// The zoom steps browsers use, 25 % to 500 %, as factors.
std::span<const double> zoom_steps();
// The step after `current` towards `action` (ZoomIn, ZoomOut, ZoomReset); a factor between two
// steps goes to the next one in that direction, and the ends stay where they are.
double next_zoom(double current, BrowserAction action);

// What the find bar says of the number of matches ("No matches", "1 match", "3 matches").
std::string find_match_text(Language language, unsigned matches);

// The spelling dictionaries to use, in order: for each of the user's languages ("de_DE",
// "pt-BR", "en") the installed dictionary of that name, else (a bare language) its usual
// country ("en_US", "de_DE"), else the first installed one of that language. No duplicates;
// "C" and "POSIX" name no language.
std::vector<std::string> spelling_languages(std::span<const std::string> preferred,
                                            std::span<const std::string> installed);

// The items a page's context menu can hold, as the engines name them.
enum class MenuItem {
  OpenLink,
  OpenLinkInNewWindow,
  DownloadLinkedFile,
  CopyLinkAddress,
  OpenImageInNewWindow,
  DownloadImage,
  CopyImage,
  CopyImageAddress,
  OpenMediaInNewWindow,
  DownloadMedia,
  CopyMediaAddress,
  MediaControl,  // play, pause, mute, loop, controls, fullscreen
  Back,
  Forward,
  Stop,
  Reload,
  Cut,
  Copy,
  Paste,
  Delete,
  SelectAll,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  InputMethods,
  UnicodeControl,
  FontStyle,
  InspectElement,
  Separator,
  Other
};

// What the menu was opened on: the link's address (http or https) when over a link.
struct MenuContext {
  shell::WindowKind kind = shell::WindowKind::Content;
  std::optional<url::Url> link;
};

// Whether an item of the engine's menu stays: an item that cannot work here (a new in-app window,
// a download the download rule refuses, the inspector) or that the kind of window does not
// offer is taken out.
bool keep_menu_item(MenuItem item, const MenuContext& context);
// Whether the menu gets "Open Link in Browser": a link to another site in a content window.
bool offer_open_in_browser(const MenuContext& context);

}  // namespace quorvel
