#include "platform/gtk/tray_menu_gtk.h"

#include <thread>
#include <utility>

namespace quorvel::gtk::tray {

namespace {
std::thread::id main_thread_id;
}  // namespace

void remember_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  post_to_loop(std::move(task));
}

std::string dbusmenu_label(std::string_view text) {
  std::string label;
  for (const char c : text) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

Result<IconImage> decode_icon(std::span<const std::uint8_t> png) {
  ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader");
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw_error)) {
    const ErrorPtr error(raw_error);
    return fail("cannot read the tray icon image: " +
                error_from(error.get(), "unknown error").message);
  }
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (loaded == nullptr) return fail("cannot read the tray icon image");
  IconImage image;
  image.pixbuf.reset(gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
  if (!image.pixbuf) return fail("cannot convert the tray icon image");
  GdkPixbuf* rgba = image.pixbuf.get();
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.argb.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guint8* p = row + x * 4;
      image.argb.insert(image.argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  return image;
}

std::string themed_icon_name(const shell::TrayIconSpec& definition) {
  if (definition.icon_name.empty() || gdk_screen_get_default() == nullptr) return {};
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr || !gtk_icon_theme_has_icon(theme, definition.icon_name.c_str())) return {};
  return definition.icon_name;
}

}  // namespace quorvel::gtk::tray
