#pragma once

#include <gtkmm.h>

#include <vector>

namespace kestrune {

// Two forms of the same controls, of which it shows one: the wide form (added first) while the
// width it is given holds that form's natural width, else the narrow form (added second), for
// example buttons with labels and the same buttons as icons with their labels as tooltips. Its
// minimum is the narrow form's, its natural width the wide form's; the choice follows every
// allocation, so a change of the window's size switches both ways. The form not in use is neither
// drawn nor takes input.
class AdaptiveChoice : public Gtk::Container {
 public:
  AdaptiveChoice();
  ~AdaptiveChoice() override;

  // Whether the last allocation showed the narrow form.
  bool showsNarrow() const { return showsNarrow_; }

 protected:
  GType child_type_vfunc() const override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Widget* wide() const { return children_.empty() ? nullptr : children_[0]; }
  Gtk::Widget* narrow() const { return children_.size() < 2 ? wide() : children_[1]; }
  // The form for a width: the wide one when the width holds its natural width.
  Gtk::Widget* formFor(int width) const;

  std::vector<Gtk::Widget*> children_;
  bool showsNarrow_ = false;
};

}  // namespace kestrune
