#include "app/core/views/accessible_states.h"

#include <gtk/gtk.h>

#include <map>
#include <utility>

namespace kestrune {

namespace {

constexpr const char* kStatesKey = "kestrune-accessible-states";

enum StateFlag : unsigned {
  kCheckable = 1u << 0,
  kChecked = 1u << 1,
  kSelectable = 1u << 2,
  kSelected = 1u << 3,
  kModal = 1u << 4,
};

using RefStateSet = AtkStateSet* (*)(AtkObject*);

// ATK asks an accessible's class for its states. The classes of the accessibles of marked
// controls answer through statesWithOurs, which asks what the class answered before and adds the
// marked states. A class whose own answer asks its parent class's (GTK's button accessible asks
// the widget accessible's) may reach statesWithOurs twice for one object: the second call goes on
// from the level above the first, so each former answer is asked once.
std::map<GType, RefStateSet>& formerRefStateSet() {
  static std::map<GType, RefStateSet> former;
  return former;
}

// The object being answered for and the class level whose former answer is being asked.
thread_local std::vector<std::pair<AtkObject*, GType>> answering;

unsigned flagsOf(GtkWidget* widget) {
  return widget ? GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kStatesKey)) : 0u;
}

AtkStateSet* statesWithOurs(AtkObject* accessible) {
  const bool nested = !answering.empty() && answering.back().first == accessible;
  GType from = nested ? g_type_parent(answering.back().second) : G_OBJECT_TYPE(accessible);
  RefStateSet former = nullptr;
  GType level = 0;
  for (GType t = from; t != 0 && !former; t = g_type_parent(t)) {
    const auto it = formerRefStateSet().find(t);
    if (it != formerRefStateSet().end()) {
      former = it->second;
      level = t;
    }
  }
  AtkStateSet* states = nullptr;
  if (former) {
    answering.emplace_back(accessible, level);
    states = former(accessible);
    answering.pop_back();
  }
  if (!states) states = atk_state_set_new();
  if (nested) return states;
  GtkWidget* widget = GTK_IS_ACCESSIBLE(accessible) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)) : nullptr;
  const unsigned flags = flagsOf(widget);
  if (flags & kCheckable) atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
  if (flags & kChecked) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  if (flags & kSelectable) atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
  if (flags & kSelected) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  if (flags & kModal) atk_state_set_add_state(states, ATK_STATE_MODAL);
  return states;
}

AtkObject* hookStates(Gtk::Widget& widget) {
  AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
  if (!accessible) return nullptr;
  AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(accessible);
  if (klass->ref_state_set != statesWithOurs) {
    formerRefStateSet()[G_OBJECT_TYPE(accessible)] = klass->ref_state_set;
    klass->ref_state_set = statesWithOurs;
  }
  return accessible;
}

void setFlags(Gtk::Widget& widget, unsigned flags) {
  const unsigned before = flagsOf(widget.gobj());
  g_object_set_data(G_OBJECT(widget.gobj()), kStatesKey, GUINT_TO_POINTER(flags));
  AtkObject* accessible = hookStates(widget);
  if (!accessible) return;
  const unsigned changed = before ^ flags;
  if (changed & kChecked) atk_object_notify_state_change(accessible, ATK_STATE_CHECKED, (flags & kChecked) != 0);
  if (changed & kSelected) atk_object_notify_state_change(accessible, ATK_STATE_SELECTED, (flags & kSelected) != 0);
}

}  // namespace

void announceAsChoice(Gtk::Widget& option, bool chosen, bool inList) {
  if (auto accessible = option.get_accessible()) accessible->set_role(Atk::ROLE_RADIO_BUTTON);
  unsigned flags = kCheckable | (chosen ? kChecked : 0u);
  if (inList) flags |= kSelectable | (chosen ? kSelected : 0u);
  setFlags(option, flags);
}

void setChosen(Gtk::Widget& option, bool chosen) {
  unsigned flags = flagsOf(option.gobj()) & ~(kChecked | kSelected);
  if (chosen) flags |= kChecked | ((flags & kSelectable) ? kSelected : 0u);
  setFlags(option, flags);
}

bool isChoice(Gtk::Widget& option) { return (flagsOf(option.gobj()) & kCheckable) != 0; }

void groupChoices(const std::vector<Gtk::Widget*>& options) {
  std::vector<AtkObject*> members;
  for (Gtk::Widget* option : options) {
    if (AtkObject* accessible = option ? gtk_widget_get_accessible(option->gobj()) : nullptr) members.push_back(accessible);
  }
  for (AtkObject* member : members) {
    AtkRelationSet* relations = atk_object_ref_relation_set(member);
    if (AtkRelation* old = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_MEMBER_OF)) {
      atk_relation_set_remove(relations, old);
    }
    g_object_unref(relations);
    for (AtkObject* other : members) atk_object_add_relationship(member, ATK_RELATION_MEMBER_OF, other);
  }
}

void announceAsDialog(Gtk::Widget& card, const std::string& title) {
  if (auto accessible = card.get_accessible()) {
    accessible->set_role(Atk::ROLE_DIALOG);
    if (!title.empty()) accessible->set_name(title);
  }
  setFlags(card, flagsOf(card.gobj()) | kModal);
}

}  // namespace kestrune
