/*
 * Presents toasts to assistive technology as accessible objects with no widget behind them. The
 * layer widget is given an accessible type of its own, which answers child queries from a list
 * hung on the accessible as object data; a toast finds its index in that same list. The list
 * merely points, while the entries hold the references. The constructor must run before the
 * layer's accessible is first asked for; sync then matches both to the current items and signals
 * what leaves and what arrives.
 */
#include "app/core/views/toast_accessibility.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>

#include "core/src/common/text_sanitize.h"

namespace kestrune {
namespace {

constexpr const char* kChildrenKey = "kestrune-toast-accessibles";

// ---- the layer's accessible: a widget accessible whose children are the toasts --------------------

struct ToastLayerAccessible {
  GtkWidgetAccessible parent;
};
struct ToastLayerAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(ToastLayerAccessible, toast_layer_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

const std::vector<AtkObject*>* childrenOf(AtkObject* layer) {
  // Null before the list is attached and again after the destructor clears it; the callers then
  // report no children.
  return static_cast<const std::vector<AtkObject*>*>(g_object_get_data(G_OBJECT(layer), kChildrenKey));
}

gint layerChildCount(AtkObject* layer) {
  const auto* children = childrenOf(layer);
  return children ? static_cast<gint>(children->size()) : 0;
}

AtkObject* layerChild(AtkObject* layer, gint index) {
  const auto* children = childrenOf(layer);
  if (!children || index < 0 || static_cast<std::size_t>(index) >= children->size()) return nullptr;
  // ATK's ref_child gives the caller a reference to drop, so one is added here and the entry's own
  // stays untouched.
  return ATK_OBJECT(g_object_ref((*children)[static_cast<std::size_t>(index)]));
}

void toast_layer_accessible_class_init(ToastLayerAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = layerChildCount;
  atk->ref_child = layerChild;
}
void toast_layer_accessible_init(ToastLayerAccessible*) {}

// ---- one toast: shown while it lives, its place among the layer's children -----------------------

struct ToastAccessible {
  AtkObject parent;
};
struct ToastAccessibleClass {
  AtkObjectClass parent_class;
};

G_DEFINE_TYPE(ToastAccessible, toast_accessible, ATK_TYPE_OBJECT)

AtkStateSet* toastStates(AtkObject* object) {
  // The parent class returns a set that the caller owns. With no widget to derive them from, these
  // states are added by hand.
  AtkStateSet* states = ATK_OBJECT_CLASS(toast_accessible_parent_class)->ref_state_set(object);
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  atk_state_set_add_state(states, ATK_STATE_SHOWING);
  atk_state_set_add_state(states, ATK_STATE_ENABLED);
  return states;
}

gint toastIndex(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  // A toast that has left the list but is still referenced elsewhere gets -1.
  const auto* children = parent ? childrenOf(parent) : nullptr;
  if (!children) return -1;
  const auto at = std::find(children->begin(), children->end(), object);
  return at == children->end() ? -1 : static_cast<gint>(at - children->begin());
}

void toast_accessible_class_init(ToastAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->ref_state_set = toastStates;
  atk->get_index_in_parent = toastIndex;
}
void toast_accessible_init(ToastAccessible*) {}

}  // namespace

ToastAccessibles::ToastAccessibles(GtkWidget* layer) : layer_(layer) {
  // The type has to be set first: the next call creates the accessible if there is none yet, and
  // the widget then keeps it.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(layer_), toast_layer_accessible_get_type());
  accessible_ = gtk_widget_get_accessible(layer_);
  if (G_TYPE_CHECK_INSTANCE_TYPE(accessible_, toast_layer_accessible_get_type())) {
    g_object_set_data_full(G_OBJECT(accessible_), kChildrenKey, new std::vector<AtkObject*>(),
                           [](gpointer list) { delete static_cast<std::vector<AtkObject*>*>(list); });
  } else {
    accessible_ = nullptr;  // made before: the toasts are not listed, nothing else changes
  }
}

ToastAccessibles::~ToastAccessibles() {
  // Clearing the key frees the list, so the layer reports no children before the toasts'
  // references are dropped.
  if (accessible_) g_object_set_data(G_OBJECT(accessible_), kChildrenKey, nullptr);
  for (auto& entry : entries_) g_object_unref(entry.object);
}

// A title "Saved" with the message "3 files" gives "Saved: 3 files".
std::string ToastAccessibles::nameOf(const SnackbarItemData& item) {
  if (!item.hasTitle()) return item.message;
  return text::trimmed(*item.title) + ": " + item.message;
}

AtkRole ToastAccessibles::roleOf(SnackbarType type) {
  return type == SnackbarType::error || type == SnackbarType::warning ? ATK_ROLE_ALERT : ATK_ROLE_NOTIFICATION;
}

void ToastAccessibles::sync(const std::vector<SnackbarService::Item>& items) {
  if (!accessible_) return;
  auto* children = static_cast<std::vector<AtkObject*>*>(g_object_get_data(G_OBJECT(accessible_), kChildrenKey));
  if (!children) return;
  // Gone toasts leave first, each told to the layer's listeners.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    // Entries and list share one order, so one index serves both. Going backwards keeps the
    // unvisited indexes valid: with A, B, C and just B live, C leaves at 2, then A at 0.
    const bool live = std::any_of(items.begin(), items.end(),
                                  [&](const SnackbarService::Item& item) { return item->id == entries_[i].id; });
    if (live) continue;
    AtkObject* gone = entries_[i].object;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    children->erase(children->begin() + static_cast<std::ptrdiff_t>(i));
    // Sent after the erase, so listeners who count the children see the new state, and before the
    // unref, so the object is still alive for them.
    g_signal_emit_by_name(accessible_, "children-changed::remove", static_cast<gint>(i), gone);
    g_object_unref(gone);
  }
  // The live ones in the layer's order; a new one is added, shown and so announced.
  std::vector<Entry> ordered;
  // Held back until the list is complete, since a listener may ask for the child at the index it
  // is told.
  std::vector<AtkObject*> added;
  for (const auto& item : items) {
    const auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == item->id; });
    if (known != entries_.end()) {
      ordered.push_back(*known);
      continue;
    }
    AtkObject* object = ATK_OBJECT(g_object_new(toast_accessible_get_type(), nullptr));
    atk_object_set_role(object, roleOf(item->type));
    atk_object_set_name(object, nameOf(*item).c_str());
    atk_object_set_parent(object, accessible_);
    ordered.push_back({item->id, object});
    added.push_back(object);
  }
  // Entries without a live item are already gone, so replacing the vector loses no reference.
  entries_ = std::move(ordered);
  children->clear();
  for (const auto& entry : entries_) children->push_back(entry.object);
  for (AtkObject* object : added) {
    // Looked up in the finished list: with B known and A, B, D live, A is added at 0 and D at 2.
    const auto at = std::find(children->begin(), children->end(), object);
    g_signal_emit_by_name(accessible_, "children-changed::add", static_cast<gint>(at - children->begin()), object);
    atk_object_notify_state_change(object, ATK_STATE_SHOWING, TRUE);
  }
}

}  // namespace kestrune
