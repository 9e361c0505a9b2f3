// The floor of the shortcut latency benchmark: one already built, undecorated, always-on-top
// window (540 x 132, WM_CLASS instance "floor") that Ctrl+Shift+Space shows with the focus
// and hides again, through the same key binder as the application.
//
//   quorvel_key_floor [--icon PNG]... [--webview]
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

void on_key(const char*, void* data) {
  auto* window = static_cast<GtkWindow*>(data);
  if (gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_widget_hide(GTK_WIDGET(window));
    return;
  }
  gtk_widget_show(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  keybinder_init();
  keybinder_set_use_cooked_accelerators(FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_role(GTK_WINDOW(window), "floor");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  gtk_window_set_wmclass(GTK_WINDOW(window), "floor", "QuorvelFloor");
#pragma GCC diagnostic pop
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 132);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  // --icon: the window carries these images as its icon, as every window of the application
  // does; the window manager reads and scales a window's icon each time it maps.
  bool webview = false;
  GList* icons = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--webview") == 0) {
      webview = true;
    } else if (std::strcmp(argv[i], "--icon") == 0 && i + 1 < argc) {
      GError* error = nullptr;
      GdkPixbuf* icon = gdk_pixbuf_new_from_file(argv[++i], &error);
      if (icon == nullptr) {
        g_printerr("floor: %s\n", error->message);
        return 2;
      }
      icons = g_list_append(icons, icon);
    } else {
      g_printerr("floor: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (icons != nullptr) gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  g_list_free_full(icons, g_object_unref);
  // --webview: a transparent window holding a webview with a local page, the application's
  // kind of window, to tell the cost of the window's content from the cost of the logic.
  if (webview) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GtkWidget* view = webkit_web_view_new();
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<body style='background:transparent'><div style='margin:6px;"
                              "height:120px;border-radius:18px;background:#2f6f5e'>floor</div>",
                              nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
  } else {
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("floor"));
  }
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  gtk_widget_realize(window);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  if (!keybinder_bind("<Control><Shift>space", on_key, window)) return 1;
  gtk_main();
  return 0;
}
