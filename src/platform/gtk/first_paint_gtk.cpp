#include "platform/gtk/first_paint_gtk.h"

#include "platform/gtk/glib_gtk.h"

// Why a window shown at creation gets its webview only at the first commit.
//
// When a webview becomes visible, WebKitGTK's first paint of it (without compositing mode, the
// case of these machines) blocks the UI thread for up to 500 ms waiting for the web process to
// answer the view's backing-store state. At start-up the web process cannot answer in time: it
// is itself waiting on the UI thread, for the splash's document from the application's own URI
// scheme, for navigation and response policy decisions, and for its network-process connection
// (a synchronous request). Each side waits for the other until WebKit's 500 ms timeout, and the
// first service page with them: starts fell into a fast group and one 0.5 to 1 s slower (the
// splash's and the notification overlay's first paints, one wait each). A webview that is
// shown once its page has committed never paints before the web process can draw it.
//
// The window itself is mapped as before; until the commit it shows its own background (nothing,
// for a transparent window), where the blocked first paint left it undrawn for as long.

namespace quorvel::gtk {

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded_void([&] {
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), data);
    gtk_widget_show(GTK_WIDGET(view));
    if (static_cast<TakesFocus>(GPOINTER_TO_INT(data)) == TakesFocus::Yes)
      gtk_widget_grab_focus(GTK_WIDGET(view));
  });
}

}  // namespace

void show_view_at_first_commit(WebKitWebView* view, TakesFocus focus) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed),
                   GINT_TO_POINTER(static_cast<int>(focus)));
}

}  // namespace quorvel::gtk
