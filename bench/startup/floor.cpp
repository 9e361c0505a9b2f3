// The floor the start-up and memory benchmarks compare against: the smallest WebKitGTK window
// of our own, one plain webview loading the page given on the command line. It prints the
// CLOCK_MONOTONIC time of the window's first map and of the first finished load to stdout, so
// the benchmark driver can compare them with the same clock it started the process on.
//
//   quorvel_floor URL [--also URL2]... [--safe DIR]
//
// Each --also adds a hidden window whose webview shares the first one's web process and loads
// URL2 at the same time: the application's own start-up work (five windows loading at once)
// without anything of the application. --safe gives the webview what the application must pay
// for safety and the user's session: WebKit's sandbox on, and website data and cookies kept
// on disk under DIR.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("mapped %.6f\n", monotonic_seconds());
  std::fflush(stdout);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event == WEBKIT_LOAD_FINISHED && !reported) {
    reported = true;
    std::printf("finished %.6f\n", monotonic_seconds());
    std::fflush(stdout);
  }
}

}  // namespace

// The same rendering choice the application makes for itself: without a GPU render node,
// WebKit runs without its compositing mode. Otherwise the floor would pay for software GL.
void match_application_rendering() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return;
  }
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

int main(int argc, char** argv) {
  match_application_rendering();
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  const char* safe_dir = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--safe") == 0) safe_dir = argv[i + 1];
  }
  GtkWidget* view = nullptr;
  if (safe_dir != nullptr) {
    const std::string data = std::string(safe_dir) + "/data";
    const std::string cache = std::string(safe_dir) + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    view = webkit_web_view_new_with_context(context);
  } else {
    view = webkit_web_view_new();
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--also") != 0) continue;
    GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* other =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
    gtk_container_add(GTK_CONTAINER(hidden), other);
    gtk_widget_show(other);
    gtk_widget_realize(hidden);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(other), argv[i + 1]);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
