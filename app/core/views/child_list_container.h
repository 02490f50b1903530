#pragma once

#include <gtkmm.h>

#include <vector>

namespace kestrune {

// The child bookkeeping of the kit's own containers: children in the order they were added, each
// parented to the container, walked by GTK through forall, unparented on removal and when the
// container goes. A container that lays its children out derives from it and sizes and places
// `children_` itself. The most derived class names its GType (Glib::ObjectBase("Kestrune…")).
class ChildListContainer : public Gtk::Container {
 public:
  ~ChildListContainer() override;

 protected:
  ChildListContainer();

  GType child_type_vfunc() const override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;

  std::vector<Gtk::Widget*> children_;
};

}  // namespace kestrune
