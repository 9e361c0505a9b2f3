// Process entry of quorvel desktop on Windows: one instance per user logon (a later launch
// hands its arguments over and ends); the first instance checks for the WebView2 runtime,
// assembles the Win32 platform and the application and runs the message loop.
#include <windows.h>
// after windows.h
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "auto_update/auto_update.h"
#include "core/app_context.h"
#include "core/build_config.h"
#include "core/config.h"
#include "core/log.h"
#include "navigation/deep_links.h"
#include "platform/win32/dialog_win32.h"
#include "platform/win32/error_win32.h"
#include "platform/win32/external_opener_win32.h"
#include "platform/win32/hot_keys_win32.h"
#include "platform/win32/installer_win32.h"
#include "platform/win32/single_instance_win32.h"
#include "platform/win32/text_win32.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/update/updater_win32.h"
#include "platform/win32/webview2_runtime.h"
#include "platform/win32/window_shell_win32.h"
#include "shell/system.h"

namespace {

using namespace quorvel;
using namespace quorvel::win32;

constexpr wchar_t message_title[] = L"quorvel desktop";

#ifdef NDEBUG
constexpr DevTools dev_tools = DevTools::Off;
#else
constexpr DevTools dev_tools = DevTools::On;
#endif

// A GUI program has no console: when started from one (or with redirected output), standard
// output and error reach it, so that --version and the log lines are seen.
void connect_standard_streams() {
  const auto usable = [](DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  };
  if (usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!usable(STD_OUTPUT_HANDLE)) (void)std::freopen("CONOUT$", "w", stdout);
  if (!usable(STD_ERROR_HANDLE)) (void)std::freopen("CONOUT$", "w", stderr);
}

// The start ends here: a line on standard error and a message naming the runtime and where to
// get it.
int report_missing_runtime(const std::string& detail) {
  log_line("the Microsoft Edge WebView2 Runtime is missing or too old (" + detail +
           "); it is available at " + std::string(runtime_download_page));
  const std::wstring text = L"quorvel desktop needs the Microsoft Edge WebView2 Runtime (version " +
                            utf8_to_utf16(minimum_runtime_version).value_or(L"") +
                            L" or later), which is missing or too old on this computer.\n\n"
                            L"Download and install it from\n" +
                            utf8_to_utf16(runtime_download_page).value_or(L"") +
                            L"\nand start quorvel desktop again.";
  MessageBoxW(nullptr, text.c_str(), message_title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return 1;
}

Result<std::string> check_runtime(const RuntimeLoader& loader) {
  auto version = loader.installed_version();
  if (!version) return std::unexpected(version.error());
  if (!runtime_version_at_least(*version, minimum_runtime_version))
    return fail("version " + *version + " is installed, " + std::string(minimum_runtime_version) +
                " is needed");
  return version;
}

// Runs `work` on a thread with the given stack and waits for it.
Result<Status> run_on_thread_with_stack(std::size_t stack_bytes,
                                        const std::function<Status()>& work) {
  struct Job {
    const std::function<Status()>* work;
    Status result;
  } job{&work, {}};
  const auto entry = [](LPVOID parameter) -> DWORD {
    auto* job = static_cast<Job*>(parameter);
    try {
      job->result = (*job->work)();
    } catch (...) {
      job->result = fail("unexpected failure");
    }
    return 0;
  };
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, entry, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return win32_failure("cannot start the thread", GetLastError());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.result;
}

// Everything the first instance owns for the life of the process; destroyed in reverse order
// (the application before the platform it uses).
struct Primary {
  std::optional<RuntimeLoader> loader;
  std::unique_ptr<Win32WindowShell> shell;
  std::unique_ptr<HotKeyService> shortcuts;
  std::unique_ptr<Win32Tray> tray;
  Win32Tray* tray_pointer = nullptr;
  TrayNotifier notifier{tray_pointer};
  ShellExecuteLauncher launcher;
  TaskDialogService dialogs;
  shell::PlatformSystemFacts system;
  std::unique_ptr<shell::Updater> updater;
  std::optional<AppContext> app;
  std::optional<Configuration> configuration;

  ~Primary() {
    app.reset();
    tray_pointer = nullptr;
    tray.reset();
    shortcuts.reset();
    shell.reset();
  }
};

int run_primary(Primary& primary, const std::vector<std::string>& arguments) {
  auto shortcuts = HotKeyService::create();
  if (!shortcuts) {
    log_error("error while building quorvel desktop", shortcuts.error());
    return 1;
  }
  primary.shortcuts = std::move(*shortcuts);
  auto tray = Win32Tray::create();
  if (!tray) {
    log_error("error while building quorvel desktop", tray.error());
    return 1;
  }
  primary.tray = std::move(*tray);
  primary.tray_pointer = primary.tray.get();

  primary.app.emplace(AppContext{*primary.shell, primary.notifier, primary.launcher,
                                 *primary.shortcuts, *primary.tray, primary.system, arguments,
                                 nullptr, nullptr});
  auto& app = *primary.app;
  app.dialogs = &primary.dialogs;
  app.deep_links = std::make_shared<DeepLinkService>(arguments);
  primary.shell->set_event_listener(make_window_event_listener(app));

  if (auto code = build_configuration_on_thread(run_on_thread_with_stack, primary.configuration)) {
    return *code;
  }

  // The updater's endpoint, public key, install mode and limits come from the embedded
  // configuration.
  const auto& config = *primary.configuration;
  primary.updater = win32::make_updater(win32::UpdaterSettings{
      .endpoints = config.updater.endpoints,
      .public_key = config.updater.public_key,
      .current_version = config.version,
      .release_time = build::release_time,
      .install_mode = config.updater.windows_install_mode,
      .max_manifest_bytes = build::update_max_manifest_bytes,
      .max_package_bytes = build::update_max_package_bytes,
      .hand_over = hand_over_to_installer,
  });
  app.updater = primary.updater.get();

  // One environment for every window: one browser process group, its profile in the user's
  // local application data folder.
  const auto identifier = utf8_to_utf16(identity::identifier).value_or(L"");
  const auto user_data = webview_user_data_folder(identifier);
  if (!user_data) {
    log_line("error while building quorvel desktop: no local application data folder");
    return 1;
  }
  Win32WindowShell* shell = primary.shell.get();
  // The same environment again after its browser process has exited (the loader outlives the
  // shell).
  shell->set_environment_source(
      [loader = &*primary.loader, profile = *user_data](Win32WindowShell::EnvironmentDone done) {
        return loader->create_environment(profile, make_environment_options(), std::move(done));
      });
  auto started = primary.loader->create_environment(
      *user_data, make_environment_options(),
      [shell](Result<ComPtr<ICoreWebView2Environment>> environment) {
        if (!environment) {
          log_error("error while building quorvel desktop", environment.error());
          (void)shell->exit(1);
          return;
        }
        shell->set_environment(std::move(*environment));
      });
  if (!started) {
    log_error("error while building quorvel desktop", started.error());
    return 1;
  }

  (void)primary.shell->post([&app, shell] {
    if (auto status = run_setup(app); !status) {
      std::fprintf(stderr, "error while running quorvel desktop: %s\n",
                   status.error().message.c_str());
      (void)shell->exit(1);
    }
  });
  return primary.shell->run();
}

}  // namespace

int main() {
  connect_standard_streams();
  auto launch = current_launch();
  if (!launch) {
    log_error("error while building quorvel desktop", launch.error());
    return 1;
  }
  const std::vector<std::string>& arguments = launch->arguments;
  if (arguments.size() == 2 && arguments[1] == "--version") {
    std::printf("quorvel desktop %s\n", std::string(identity::version).c_str());
    return 0;
  }

  // WebView2 and the shell's dialogs want a single-threaded apartment on the loop thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto primary = std::make_unique<Primary>();
  auto shell = Win32WindowShell::create(dev_tools);
  if (!shell) {
    log_error("error while building quorvel desktop", shell.error());
    return 1;
  }
  primary->shell = std::move(*shell);
  // Dialogs belong to a window of the shell, looked up when each is shown.
  primary->dialogs.set_owner_lookup(
      [loop = primary->shell.get()](std::string_view label) { return loop->window_of(label); });

  // A later launch hands its arguments (a link, for instance) to the running instance.
  Win32WindowShell* loop = primary->shell.get();
  Primary* owner = primary.get();
  auto instance =
      SingleInstance::acquire(identity::identifier, *launch, [loop, owner](LaunchMessage message) {
        (void)loop->post([owner, message = std::move(message)] {
          if (owner->app)
            on_second_launch(*owner->app, message.arguments, message.working_directory);
        });
      });
  if (!instance) {
    log_error("error while building quorvel desktop", instance.error());
    return 1;
  }
  if (!*instance) return 0;  // handed over to the running instance
  // A restart from inside the loop (restart_now) lets go of the instance before the new
  // process starts, as the restart after the loop does below.
  primary->shell->set_before_restart([&instance] { instance->reset(); });

  // Without the runtime nothing can be shown: say so before anything is built.
  const auto directory = shell::running_executable_path();
  auto loader = directory ? RuntimeLoader::load(directory->parent_path())
                          : Result<RuntimeLoader>(fail("the executable's folder is unknown"));
  Result<std::string> runtime =
      loader ? check_runtime(*loader) : Result<std::string>(std::unexpected(loader.error()));
  if (!runtime) {
    primary.reset();
    instance->reset();  // a later start is a first start again
    const int code = report_missing_runtime(runtime.error().message);
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
  }
  primary->loader.emplace(std::move(*loader));

  const int code = run_primary(*primary, arguments);
  // The event loop has ended: every update thread is stopped and joined before the objects
  // it uses go.
  if (primary->app) end_update_work(*primary->app);
  const bool restart = primary->shell->restart_requested();
  primary.reset();
  instance->reset();  // the new start must become the running instance
  if (SUCCEEDED(com)) CoUninitialize();
  if (restart && !start_again()) return 1;
  return code;
}
