#pragma once

#include <gtkmm.h>

#include <vector>

#include "app/core/views/child_list_container.h"

namespace kestrune {

// Several forms of the same controls, from the widest to the narrowest, of which it shows one:
// the first whose natural width the width it is given holds, else the last. For example buttons
// with labels, the same buttons as icons with their labels as tooltips, and those icons on a line
// of their own. Its minimum is the last form's, its natural width the first form's; the choice
// follows every allocation, so a change of the window's size switches both ways. The forms not in
// use are neither drawn nor take input.
class AdaptiveChoice : public ChildListContainer {
 public:
  AdaptiveChoice();
  ~AdaptiveChoice() override;

 protected:
  void on_add(Gtk::Widget* child) override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // The index of the form for a width, -1 without forms.
  int formFor(int width) const;

  int shown_ = -1;
};

}  // namespace kestrune
