// The texts the application itself shows, in Japanese, English and Vietnamese.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/services.h"

namespace quorvel {

enum class Language { Japanese, English, Vietnamese };

// The language of a user whose preferences name none of ours.
inline constexpr Language default_language = Language::Japanese;

enum class MessageKey {
  OpenApp,
  CreateRequest,
  AddTask,
  AddTaskShortcutUnavailable,
  ViewNow,
  Notifications,
  CheckForUpdates,
  CheckingForUpdates,
  RestartToUpdate,
  UpToDateTitle,
  UpToDateBody,
  UpdateCheckFailedTitle,
  UpdateCheckFailedBody,
  OpenDownloadPage,
  Close,
  // The manual check's answer for a copy that updates where it was installed.
  UpdatesWhereInstalledTitle,
  UpdatesWhereInstalledBody,
  OpenAtLogin,
  StillRunningTitle,
  StillRunningBody,
  Quit,
  // The page shown in a window whose service page cannot load.
  OfflineUnreachable,
  OfflineNotPrivate,
  OfflineKeepsEnding,
  TryAgain,
  // What the desktop shows beside the two global shortcuts where it binds them itself.
  AddTaskShortcutDescription,
  TaskPreviewShortcutDescription,
  // The context menu's hand-over of another site's link, and the find bar of a window.
  OpenLinkInBrowser,
  FindInPage,
  FindOneMatch,
  FindMatches,
  FindNoMatches,
  FindPrevious,
  FindNext,
  // ("{count}" in FindMatches is substituted by the caller.)
  // What assistive technologies read: the splash's status and what each window is.
  SplashStarting,
  MainWindowDescription,
  CaptureWindowDescription,
  QuickWindowDescription,
  PreviewWindowDescription,
  NotifyWindowDescription,
  // The tray icon's tooltip lines beside the name, for the states that matter.
  TrayUpdateReady,
  TrayShortcutUnavailable,
  TrayWebSandboxOff,  // web content runs without its sandbox
};

// The BCP 47 tag of a language ("ja", "en", "vi"), as a page's lang attribute wants it.
std::string_view language_tag(Language language);
// The rule shared by every platform: the first name of the list decides, by its primary
// language subtag (any case; "-" or "_" before a region); default_language otherwise.
Language language_from_names(std::span<const std::string> names);
// The current language, from the platform's preferred language list; never cached.
Language preferred_language(const shell::SystemFacts& system);
std::string_view text_in(Language language, MessageKey key);
std::string_view localized_text(const shell::SystemFacts& system, MessageKey key);

}  // namespace quorvel
