#include "windows/main_window.h"

#include <chrono>
#include <string>

#include "core/catalog.h"
#include "core/log.h"
#include "core/marker_script.h"
#include "core/service.h"
#include "navigation/navigation_policy.h"

namespace quorvel {

namespace {

constexpr std::string_view kReadyScript = "document.documentElement.dataset.ready = 'true'";
constexpr auto kSplashFinishDelay = std::chrono::milliseconds(200);
constexpr shell::LogicalSize kWindowSize{1280, 800};

// Runs on the event-loop thread once the splash has faded.
void finish_splash(AppContext& app) {
  // Either window may have gone during the delay, so both are looked up again here.
  if (!app.shell.has_window(labels::main)) return;
  // The main window is shown before the splash is destroyed, so the hand-over does not pass
  // through a moment with no window, and focus is set last.
  show_unminimized(app, labels::main);
  if (app.shell.has_window(labels::splash)) (void)app.shell.destroy_window(labels::splash);
  (void)app.shell.set_focus(labels::main);
}

// Fades the splash and, after the delay, shows the main window in its place.
void start_splash_finish(AppContext& app) {
  if (!app.shell.has_window(labels::splash)) return;
  (void)app.shell.run_script(labels::splash, kReadyScript);
  // A timer of the event loop, not a thread: nothing is left running when the loop ends.
  auto posted = app.shell.post_after(kSplashFinishDelay, [&app] { finish_splash(app); });
  if (!posted) log_error("failed to finish startup splash", posted.error());
}

// The main window's page-load hook: the first finished service page retires the splash.
void on_main_page_load(AppContext& app, shell::PageLoadKind kind, const url::Url& address) {
  if (kind != shell::PageLoadKind::Finished || !is_same_origin(address)) return;
  start_splash_finish(app);
}

// A JavaScript string literal of UTF-8 text (JSON's escaping, which JavaScript reads).
std::string script_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  // U+2028 and U+2029 pass through: JavaScript has read them in strings since ES2019.
  return out + "\"";
}

// Both windows start with the same size and centring, so the main window opens where the splash
// was placed.
shell::WindowSettings common_window_settings(std::string_view label) {
  shell::WindowSettings settings;
  settings.label = label;
  settings.title = "quorvel";
  settings.inner_size = kWindowSize;
  settings.position = shell::InitialPosition::CenteredInPrimaryWorkArea;
  return settings;
}

}  // namespace

Status build_main_window(AppContext& app, Visibility visibility) {
  auto settings = common_window_settings(labels::main);
  settings.source = shell::ContentSource::Remote;
  settings.address = std::string(service_address(routes::home).href());
  settings.min_inner_size = shell::LogicalSize{480, 480};
  settings.resizable = true;
  settings.visible = visibility == Visibility::Visible;
  settings.top_frame_init_script = marker_script_for(labels::main);
  settings.accessible_description =
      std::string(localized_text(app.system, MessageKey::MainWindowDescription));
  settings.on_navigation = [&app](const url::Url& address, shell::Initiator initiator) {
    return general_navigation_policy(app, address, initiator);
  };
  settings.on_new_window = [&app](const url::Url& address, shell::Initiator initiator) {
    return new_window_by_service_host(app, address, initiator);
  };
  settings.on_page_load = [&app](shell::PageLoadKind kind, const url::Url& address) {
    on_main_page_load(app, kind, address);
  };
  return app.shell.create_window(std::move(settings));
}

void finish_splash_for_offline_page(AppContext& app) { start_splash_finish(app); }

Status build_splash_window(AppContext& app) {
  auto settings = common_window_settings(labels::splash);
  settings.source = shell::ContentSource::Embedded;
  settings.kind = shell::WindowKind::Splash;
  settings.address = "index.html";
  settings.resizable = false;
  settings.minimizable = false;
  settings.maximizable = false;
  settings.closable = false;
  settings.decorated = true;
  settings.visible = true;
  const Language language = preferred_language(app.system);
  const std::string_view starting = text_in(language, MessageKey::SplashStarting);
  settings.accessible_description = std::string(starting);
  settings.top_frame_init_script = splash_status_script(language);
  return app.shell.create_window(std::move(settings));
}

std::string splash_status_script(Language language) {
  // The page is the same for every language; the status it reads out is filled in here, in
  // the language's own tag, as soon as the element exists.
  // The page is busy until the ready script marks it ready.
  return "document.addEventListener('DOMContentLoaded',function(){"
         "var s=document.getElementById('status');if(!s)return;"
         "s.lang=" +
         script_string(language_tag(language)) +
         ";s.textContent=" + script_string(text_in(language, MessageKey::SplashStarting)) +
         ";var r=document.documentElement,b=document.body;"
         "var idle=function(){if(r.dataset.ready==='true')b.setAttribute('aria-busy','false');};"
         "new MutationObserver(idle).observe(r,{attributes:true,attributeFilter:['data-ready']});"
         "idle();});";
}

void show_main_window(AppContext& app, HomeCheck check) {
  // While the splash is up, the splash finish shows the main window.
  if (app.shell.has_window(labels::splash)) {
    bring_to_front(app, labels::splash);
    return;
  }
  // A newly built window already starts at the home address, so this branch needs no home check.
  if (!app.shell.has_window(labels::main)) {
    if (auto built = build_main_window(app, Visibility::Visible); !built) {
      log_error("failed to build main window", built.error());
    }
    return;
  }
  bool send_home = false;
  if (check == HomeCheck::ReturnToHome) {
    // An address that cannot be read counts as being on the service.
    auto address = app.shell.current_address(labels::main);
    send_home = address && !is_service_host(*address);
  }
  bring_to_front(app, labels::main);
  if (send_home) {
    if (auto navigated = app.shell.navigate(labels::main, service_address(routes::home));
        !navigated) {
      log_error("failed to restore main window", navigated.error());
    }
  }
}

void open_in_main_window(AppContext& app, const url::Url& address) {
  if (!app.shell.has_window(labels::main)) {
    // A window built here starts at the home address, which the navigation below then replaces.
    if (auto built = build_main_window(app, Visibility::Visible); !built) {
      log_error("failed to build main window", built.error());
      return;
    }
  }
  if (!app.shell.has_window(labels::main)) return;
  // A failed navigation is only logged; the window still comes forward with the page it had.
  if (auto navigated = app.shell.navigate(labels::main, address); !navigated) {
    log_error("failed to open in main window", navigated.error());
  }
  bring_to_front(app, labels::main);
}

}  // namespace quorvel
