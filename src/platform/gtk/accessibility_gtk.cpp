#include "platform/gtk/accessibility_gtk.h"

#include <gtk/gtk-a11y.h>

#include "core/log.h"

namespace quorvel::gtk {

namespace {

AtkRole present_role(shell::AccessibleRole role) {
  return role == shell::AccessibleRole::Notification ? ATK_ROLE_NOTIFICATION : ATK_ROLE_FRAME;
}

// GTK leaves a shown window out of the tree when its role says it stands for nothing else.
AtkRole role_for(shell::AccessibleRole role, shell::AccessiblePresence presence) {
  return presence == shell::AccessiblePresence::Absent ? ATK_ROLE_REDUNDANT_OBJECT
                                                       : present_role(role);
}

// The list GTK's toplevel object answers the tree's children from. Its private part holds
// that list and nothing else; the pointer is compared with the public getter before use.
GList** toplevel_windows(GtkToplevelAccessible* toplevel) {
  if (toplevel->priv == nullptr) return nullptr;
  auto** list = reinterpret_cast<GList**>(toplevel->priv);
  if (*list != gtk_toplevel_accessible_get_children(toplevel)) return nullptr;
  return list;
}

}  // namespace

void describe_window(GtkWindow* window, const shell::WindowSettings& settings) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window));
  if (accessible == nullptr) return;
  if (!settings.accessible_description.empty())
    atk_object_set_description(accessible, settings.accessible_description.c_str());
  if (settings.accessible_role != shell::AccessibleRole::Window ||
      settings.accessible_presence == shell::AccessiblePresence::Absent)
    atk_object_set_role(accessible,
                        role_for(settings.accessible_role, settings.accessible_presence));
}

bool set_tree_presence(GtkWindow* window, shell::AccessibleRole role,
                       shell::AccessiblePresence presence) {
  GtkWidget* widget = GTK_WIDGET(window);
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (accessible == nullptr) return false;
  // A window shown later enters the tree (or not) by its role, as GTK decides at show.
  atk_object_set_role(accessible, role_for(role, presence));
  if (!gtk_widget_get_visible(widget)) return true;

  AtkObject* root = atk_get_root();
  if (root == nullptr || !GTK_IS_TOPLEVEL_ACCESSIBLE(root)) return false;
  GList** list = toplevel_windows(GTK_TOPLEVEL_ACCESSIBLE(root));
  if (list == nullptr) {
    static bool told = false;
    if (!told)
      log_line("the accessibility tree of this GTK cannot be changed; overlay stays in it");
    told = true;
    return false;
  }
  GList* link = g_list_find(*list, widget);
  if (presence == shell::AccessiblePresence::Absent) {
    if (link == nullptr) return true;
    const gint index = g_list_position(*list, link);
    *list = g_list_delete_link(*list, link);
    g_signal_emit_by_name(root, "children-changed::remove", index, accessible, nullptr);
    atk_object_set_parent(accessible, nullptr);
    return true;
  }
  if (link != nullptr) return true;
  *list = g_list_append(*list, widget);
  atk_object_set_parent(accessible, root);
  g_signal_emit_by_name(root, "children-changed::add", static_cast<gint>(g_list_length(*list)) - 1,
                        accessible, nullptr);
  return true;
}

void name_dialog(GtkWindow* dialog, const char* title) {
  if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(dialog)))
    atk_object_set_name(accessible, title);
}

}  // namespace quorvel::gtk
