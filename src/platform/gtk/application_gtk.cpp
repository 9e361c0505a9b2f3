#include "platform/gtk/application_gtk.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>

// Xlib's macros of these names would replace the project's own below.
#undef None
#undef Status

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "core/log.h"
#include "platform/gtk/glib_gtk.h"
#include "platform/gtk/web_data_gtk.h"
#include "platform/gtk/web_sandbox_gtk.h"
#include "shell/system.h"

namespace quorvel::gtk {

namespace {

std::atomic<int> g_exit_code{0};
std::atomic<bool> g_restart{false};
// The process's own argument list, kept for a restart.
std::vector<std::string> g_arguments;

struct Runtime {
  InstanceCallbacks callbacks;
  bool primary_started = false;
};

constexpr const char* startup_id_key = "desktop-startup-id";

// The launcher's activation token (XDG_ACTIVATION_TOKEN) of this process's own start; empty
// without one. Kept out of the environment, so that nothing started from here inherits it.
std::string g_activation_token;
// Whether GDK took a startup id of its own from DESKTOP_STARTUP_ID at exec.
bool g_gdk_has_startup_id = false;

bool usable_id(const char* id) {
  return id != nullptr && *id != '\0' && g_utf8_validate(id, -1, nullptr);
}

// GDK reads DESKTOP_STARTUP_ID in a library constructor, before main, and never reads
// XDG_ACTIVATION_TOKEN; a variable set in main comes too late. So the token is taken out of
// the environment here and handed to GTK directly.
void take_activation_token() {
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); usable_id(token))
    g_activation_token = token;
  g_gdk_has_startup_id = usable_id(g_getenv("DESKTOP_STARTUP_ID"));
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  g_unsetenv("DESKTOP_STARTUP_ID");
}

using PlatformDataFunction = void (*)(GApplication*, GVariantBuilder*);
PlatformDataFunction g_inherited_platform_data = nullptr;

// A later launch's platform data: GtkApplication's own (its "desktop-startup-id" is GDK's,
// from DESKTOP_STARTUP_ID at exec), and the activation token as that id where GDK has none.
// The first instance's GtkApplication sets it on its display before the command line is
// handled, so the window the command shows may take the focus.
void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  guarded_void([&] {
    if (g_inherited_platform_data != nullptr) g_inherited_platform_data(application, builder);
    if (!g_gdk_has_startup_id && !g_activation_token.empty())
      g_variant_builder_add(builder, "{sv}", startup_id_key,
                            g_variant_new_string(g_activation_token.c_str()));
  });
}

// GApplication's own class, for the steps of GtkApplication's start-up and shutdown that stay.
GApplicationClass* base_application_class() {
  return G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION));
}

// GtkApplication's start-up connects to the session manager and, where there is none, makes a
// synchronous proxy of the desktop portal, which the bus starts first if it is not running:
// a wait of a fifth of a second before any window can be shown, for services no window here
// uses (windows are not the application's; inhibiting and session saving are not used). So
// the start-up is GApplication's own and GTK's initialisation, nothing that waits on the bus.
// Only the first instance starts up: the web sandbox's probe starts here, to run meanwhile.
// The desktop portal is asked to start too, without waiting for it: WebKit's sandboxed
// processes use it for the network and proxy settings, and the bus starts it in a session where
// it is not running yet; started now, it comes up while the windows are built.
void start_up(GApplication* application) {
  guarded_void([&] {
    base_application_class()->startup(application);
    start_web_sandbox_probe();
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "StartServiceByName",
                             g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    gtk_init(nullptr, nullptr);
  });
}

void shut_down(GApplication* application) {
  guarded_void([&] { base_application_class()->shutdown(application); });
}

// What GtkApplication's display backends do with a launch's platform data before its command
// line is handled: its startup id goes on the display, so that the window the launch shows
// may take the focus.
void before_emit(GApplication*, GVariant* platform_data) {
  guarded_void([&] {
    const char* startup_id = nullptr;
    if (platform_data != nullptr)
      g_variant_lookup(platform_data, startup_id_key, "&s", &startup_id);
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    if (GDK_IS_X11_DISPLAY(display))
      gdk_x11_display_set_startup_notification_id(display, startup_id);
    else if (GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, startup_id);
  });
}

void after_emit(GApplication*, GVariant*) {}

GType application_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "QuorvelApplication", sizeof(GtkApplicationClass),
      [](gpointer klass, gpointer) {
        auto* application_class = G_APPLICATION_CLASS(klass);
        g_inherited_platform_data = application_class->add_platform_data;
        application_class->add_platform_data = add_platform_data;
        application_class->startup = start_up;
        application_class->shutdown = shut_down;
        application_class->before_emit = before_emit;
        application_class->after_emit = after_emit;
      },
      sizeof(GtkApplication), nullptr, GTypeFlags{});
  return type;
}

// The first start's own token, on the display before any window shows: on X11 unless GDK
// has an id from DESKTOP_STARTUP_ID at exec; on Wayland the activation token is what counts.
void use_activation_token_of_start() {
  if (g_activation_token.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    if (gdk_x11_display_get_startup_notification_id(display) == nullptr)
      gdk_x11_display_set_startup_notification_id(display, g_activation_token.c_str());
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, g_activation_token.c_str());
  }
}

// A later launch's startup sequence ends once its command is handled, shown window or not
// (GTK ends only the first one itself, when the process's first window maps).
void complete_startup_of(GApplicationCommandLine* command_line) {
  VariantPtr data(g_application_command_line_get_platform_data(command_line));
  const char* startup_id = nullptr;
  if (data == nullptr || !g_variant_lookup(data.get(), startup_id_key, "&s", &startup_id) ||
      *startup_id == '\0')
    return;
  if (GdkDisplay* display = gdk_display_get_default())
    gdk_display_notify_startup_complete(display, startup_id);
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  std::vector<std::string> arguments;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  return arguments;
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                    gpointer data) {
  return guarded<int>(0, [&]() -> int {
    auto& runtime = *static_cast<Runtime*>(data);
    const auto arguments = arguments_of(command_line);
    if (g_application_command_line_get_is_remote(command_line)) {
      const char* cwd = g_application_command_line_get_cwd(command_line);
      if (runtime.callbacks.second_launch)
        runtime.callbacks.second_launch(arguments, cwd ? cwd : "");
      complete_startup_of(command_line);
      return 0;  // the later process's exit code
    }
    if (runtime.primary_started) return 0;
    runtime.primary_started = true;
    // Windows are hidden, never closed: the application lives until it is asked to end.
    g_application_hold(application);
    end_cleanly_on_session_signals();  // the session's SIGTERM ends the loop as "Quit" does
    use_activation_token_of_start();
    if (runtime.callbacks.primary_launch) {
      if (auto code = runtime.callbacks.primary_launch(arguments)) request_exit(*code);
    }
    return 0;
  });
}

// Without a GPU render node WebKit composites with software GL, whose first frames take
// seconds on a small machine (pages loaded, windows still empty); without the compositing
// mode pages show at once. Decided before any thread starts (setenv is not thread-safe)
// and never over a choice made in the environment.
void choose_compositing_mode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  bool render_node = false;
  if (dir != nullptr) {
    while (const char* name = g_dir_read_name(dir)) {
      if (g_str_has_prefix(name, "renderD")) render_node = true;
    }
    g_dir_close(dir);
  }
  if (!render_node) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace

int run_single_instance(const char* application_id, int argc, char** argv,
                        InstanceCallbacks callbacks) {
  g_arguments.assign(argv, argv + argc);
  // A Wayland window's app id is the program name: it must be the desktop entry's id, for
  // the compositor's icon and the portal's permissions (X11 windows set WM_CLASS themselves).
  g_set_prgname(application_id);
  choose_compositing_mode();
  take_activation_token();
  Runtime runtime{std::move(callbacks)};
  ObjectPtr<GtkApplication> application(GTK_APPLICATION(
      g_object_new(application_type(), "application-id", application_id, "flags",
                   G_APPLICATION_HANDLES_COMMAND_LINE, nullptr)));
  g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line), &runtime);
  const int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
  // A later launch never runs the primary's callback: its status is the hand-over's.
  if (!runtime.primary_started) return status;
  return g_exit_code.load();
}

void request_exit(int code) {
  g_exit_code = code;
  if (GApplication* application = g_application_get_default()) g_application_quit(application);
}

void request_restart() {
  g_restart = true;
  request_exit(0);
}

bool restart_requested() { return g_restart.load(); }

void start_again() {
  std::vector<char*> argv;
  for (auto& argument : g_arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The executable itself, not argv[0]: the stable path may have been switched meanwhile,
  // and /proc/self/exe names the file this process runs. The session bus socket is
  // close-on-exec, so the single-instance name is free for the new start.
  const char* program = g_arguments.empty() ? "/proc/self/exe" : g_arguments.front().c_str();
  if (!g_arguments.empty() && std::strchr(program, '/') == nullptr) program = "/proc/self/exe";
  // In the updatable installation the stable path names the version just switched to,
  // however this process was started.
  const auto stable = shell::running_executable_path();
  if (stable && stable->parent_path().filename() == "bin") program = stable->c_str();
  execv(program, argv.data());
  log_line(std::string("failed to restart: ") + std::strerror(errno));
}

namespace {

struct ThreadWork {
  const std::function<Status()>* work;
  Status result;
};

void* run_thread_work(void* data) {
  auto& job = *static_cast<ThreadWork*>(data);
  try {
    job.result = (*job.work)();
  } catch (const std::exception& e) {
    job.result = fail(e.what());
  } catch (...) {
    job.result = fail("unknown error");
  }
  return nullptr;
}

}  // namespace

Result<Status> run_on_thread_with_stack(std::size_t stack_bytes,
                                        const std::function<Status()>& work) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) return fail(std::strerror(rc));
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attributes};
  if (int rc = pthread_attr_setstacksize(&attributes, stack_bytes); rc != 0)
    return fail(std::strerror(rc));
  ThreadWork job{&work, {}};
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attributes, run_thread_work, &job); rc != 0)
    return fail(std::strerror(rc));
  pthread_setname_np(thread, "quorvel-config");
  if (int rc = pthread_join(thread, nullptr); rc != 0) return fail(std::strerror(rc));
  return job.result;
}

}  // namespace quorvel::gtk
