#include "app/core/views/child_list_container.h"

#include <algorithm>

namespace kestrune {

ChildListContainer::ChildListContainer() {
  set_has_window(false);
  set_redraw_on_allocate(false);
}

ChildListContainer::~ChildListContainer() {
  // The children leave before the list that knows them goes (GTK's own destruction of the
  // container comes after this body); a managed child goes with its last reference.
  const std::vector<Gtk::Widget*> children = std::move(children_);
  children_.clear();
  for (Gtk::Widget* child : children) child->unparent();
}

GType ChildListContainer::child_type_vfunc() const { return Gtk::Widget::get_type(); }

void ChildListContainer::on_add(Gtk::Widget* child) {
  children_.push_back(child);
  child->set_parent(*this);
}

void ChildListContainer::on_remove(Gtk::Widget* child) {
  auto found = std::find(children_.begin(), children_.end(), child);
  if (found == children_.end()) return;
  const bool visible = child->get_visible();
  child->unparent();
  children_.erase(found);
  if (visible && get_visible()) queue_resize();
}

void ChildListContainer::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // A callback may remove the child it is given (destruction walks the children this way).
  const std::vector<Gtk::Widget*> children = children_;
  for (Gtk::Widget* child : children) callback(child->gobj(), data);
}

}  // namespace kestrune
