#include "app/core/views/accessible_names.h"

#include <gtk/gtk.h>

#include <map>

namespace kestrune {

namespace {

constexpr const char* kNamedByTextKey = "kestrune-named-by-text";
constexpr const char* kShownNameKey = "kestrune-shown-name";

using GetName = const gchar* (*)(AtkObject*);

// ATK asks an accessible's class for its name. The classes of the accessibles of marked controls
// answer through nameOrShownText, which first asks what the class answered before (a name given
// with atk_object_set_name, an entry's placeholder, ...). A class made after one of its parents was
// taken over inherits nameOrShownText; it finds the parent's former answer here.
std::map<GType, GetName>& formerGetName() {
  static std::map<GType, GetName> former;
  return former;
}

GetName formerOf(GType type) {
  for (GType t = type; t != 0; t = g_type_parent(t)) {
    const auto it = formerGetName().find(t);
    if (it != formerGetName().end()) return it->second;
  }
  return nullptr;
}

void appendText(std::string& text, const char* more) {
  if (!more || !*more) return;
  if (!text.empty()) text += ' ';
  text += more;
}

// The texts of the labels shown under `widget`, in the tree's order; a control inside it (a
// button on a card) has its own name and is left out.
void collectShownText(GtkWidget* widget, GtkWidget* control, std::string& text) {
  if (!gtk_widget_get_visible(widget) || !gtk_widget_get_child_visible(widget)) return;
  if (widget != control && gtk_widget_get_can_focus(widget)) return;
  if (GTK_IS_LABEL(widget)) {
    appendText(text, gtk_label_get_text(GTK_LABEL(widget)));
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* at = children; at; at = at->next) collectShownText(GTK_WIDGET(at->data), control, text);
  g_list_free(children);
}

std::string nameOf(GtkWidget* control) {
  std::string text;
  GList* captions = gtk_widget_list_mnemonic_labels(control);
  for (GList* at = captions; at; at = at->next) {
    if (GTK_IS_LABEL(at->data)) appendText(text, gtk_label_get_text(GTK_LABEL(at->data)));
  }
  g_list_free(captions);
  if (!text.empty()) return text;
  collectShownText(control, control, text);
  if (!text.empty()) return text;
  gchar* tooltip = gtk_widget_get_tooltip_text(control);
  appendText(text, tooltip);
  g_free(tooltip);
  return text;
}

const gchar* nameOrShownText(AtkObject* accessible) {
  const GetName former = formerOf(G_OBJECT_TYPE(accessible));
  const gchar* given = former ? former(accessible) : nullptr;
  if (given && *given) return given;
  GtkWidget* control = GTK_IS_ACCESSIBLE(accessible) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)) : nullptr;
  if (!control || !g_object_get_data(G_OBJECT(control), kNamedByTextKey)) return given;
  const std::string name = nameOf(control);
  if (name.empty()) return given;
  // Kept with the accessible until it is asked again: ATK hands out names it keeps itself.
  g_object_set_data_full(G_OBJECT(accessible), kShownNameKey, g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(accessible), kShownNameKey));
}

}  // namespace

void nameAfterShownText(Gtk::Widget& control) {
  g_object_set_data(G_OBJECT(control.gobj()), kNamedByTextKey, GINT_TO_POINTER(1));
  AtkObject* accessible = gtk_widget_get_accessible(control.gobj());
  if (!accessible) return;
  AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(accessible);
  if (klass->get_name == nameOrShownText) return;
  formerGetName()[G_OBJECT_TYPE(accessible)] = klass->get_name;
  klass->get_name = nameOrShownText;
}

std::string shownTextName(Gtk::Widget& control) { return nameOf(control.gobj()); }

void captionControl(Gtk::Label& caption, Gtk::Widget& control) {
  caption.set_mnemonic_widget(control);
  nameAfterShownText(control);
}

}  // namespace kestrune
