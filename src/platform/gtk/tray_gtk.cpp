// The Linux tray: each icon is a StatusNotifierItem of our own (tray_status_notifier_gtk)
// while a StatusNotifierWatcher takes it, and the XEmbed icon (tray_xembed_gtk) when none
// does; both show the one menu model (tray_menu_gtk).
#include "platform/gtk/tray_gtk.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/tray_menu_gtk.h"
#include "platform/gtk/tray_status_notifier_gtk.h"
#include "platform/gtk/tray_xembed_gtk.h"

namespace quorvel::gtk {
namespace {

using shell::ButtonState;
using shell::MenuItemKind;
using shell::MenuItemSpec;
using shell::MouseButton;
using shell::TrayClick;
using shell::TrayIconSpec;
using tray::decode_icon;
using tray::IconImage;
using tray::NativeItem;
using tray::on_main_thread;
using tray::run_on_main;
using tray::TrayHost;
using tray::TrayMenuItem;

// One tray icon in whichever host takes it.
class TrayIcon {
 public:
  TrayIcon(TrayIconSpec definition, IconImage image, std::vector<std::shared_ptr<NativeItem>> items,
           int serial)
      : definition_(std::move(definition)),
        image_(std::move(image)),
        items_(std::move(items)),
        xembed_(definition_, image_, items_, [this] { dispatch_click(); }),
        item_(
            definition_, image_, items_, serial, [this] { dispatch_click(); },
            [this](TrayHost host) { xembed_.show(host == TrayHost::Absent); }) {
    for (const auto& item : items_) {
      item->in_menu = true;
      item->on_activate = [this](const std::string& id) {
        if (definition_.on_menu_item) definition_.on_menu_item(id);
      };
    }
  }

  ~TrayIcon() {
    for (const auto& item : items_) {
      item->on_activate = nullptr;
      item->in_menu = false;
    }
  }

  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void start() { item_.start(); }

  // On the event-loop thread.
  void set_tooltip(std::string tooltip) {
    definition_.tooltip = std::move(tooltip);
    xembed_.tooltip_changed();
    item_.tooltip_changed();
  }

 private:
  void dispatch_click() {
    if (definition_.on_click)
      definition_.on_click(TrayClick{MouseButton::Left, ButtonState::Released});
  }

  TrayIconSpec definition_;
  IconImage image_;
  std::vector<std::shared_ptr<NativeItem>> items_;
  // Declared last, the item goes first: nothing it hears can reach an XEmbed icon gone.
  tray::XEmbedIcon xembed_;
  tray::StatusNotifierItem item_;
};

class GtkTrayService final : public shell::TrayService {
 public:
  Result<std::shared_ptr<shell::MenuItem>> create_menu_item(
      const MenuItemSpec& definition) override {
    if (!on_main_thread()) return fail("menu items are made on the main-loop thread");
    if (definition.kind != MenuItemKind::Separator && definition.id.empty()) {
      return fail("a menu item needs an identifier");
    }
    return std::make_shared<TrayMenuItem>(std::make_shared<NativeItem>(definition));
  }

  Status create_tray_icon(TrayIconSpec definition,
                          std::vector<std::shared_ptr<shell::MenuItem>> menu) override {
    if (!on_main_thread()) return fail("the tray icon is made on the main-loop thread");
    std::vector<std::shared_ptr<NativeItem>> items;
    for (const auto& item : menu) {
      auto* ours = dynamic_cast<TrayMenuItem*>(item.get());
      if (ours == nullptr) return fail("menu item was not made by this tray service");
      if (ours->native()->in_menu) return fail("menu item \"" + item->id() + "\" is already shown");
      items.push_back(ours->native());
    }
    auto image = decode_icon(definition.icon_png);
    if (!image) return std::unexpected(image.error());
    icons_->push_back(std::make_unique<TrayIcon>(std::move(definition), std::move(*image),
                                                 std::move(items), ++serial_));
    icons_->back()->start();
    return {};
  }

  Status set_tray_tooltip(std::string_view tooltip) override {
    run_on_main([weak = std::weak_ptr<Icons>(icons_), text = std::string(tooltip)] {
      auto icons = weak.lock();
      if (!icons) return;
      for (const auto& icon : *icons) icon->set_tooltip(text);
    });
    return {};
  }

 private:
  using Icons = std::vector<std::unique_ptr<TrayIcon>>;
  // Shared with tasks posted from other threads, which find it gone once the service is.
  std::shared_ptr<Icons> icons_ = std::make_shared<Icons>();
  int serial_ = 0;
};

}  // namespace

std::unique_ptr<shell::TrayService> make_tray_service() {
  tray::remember_main_thread();
  return std::make_unique<GtkTrayService>();
}

}  // namespace quorvel::gtk
