#pragma once

#include <gtkmm.h>

#include <vector>

#include "app/core/views/child_list_container.h"

namespace kestrune {

// A row of children that wraps into further lines when the width it is given runs short. It takes
// the width its parent allots (its minimum is the widest child, its natural width all children on
// one line) and lays its lines out anew on every allocation, so a change of the window's size
// re-flows it both ways. Each child keeps its natural width (at most the line's width); a child
// set to expand horizontally is fitted at its minimum and takes what its line leaves.
class WrapBox : public ChildListContainer {
 public:
  WrapBox(int columnSpacing = 0, int rowSpacing = 0);
  ~WrapBox() override;

  void append(Gtk::Widget& child);
  // Moves a child to the given place among the children (the end when past it).
  void reorder(Gtk::Widget& child, std::size_t position);
  void setSpacing(int columnSpacing, int rowSpacing);
  // Where the children of a line sit when the line is shorter than the box.
  void setLineAlign(Gtk::Align align);
  // Children that expand share a line only when their natural widths fit in it (as the others
  // do), rather than their least ones: two fields stand side by side only while both show whole.
  void setExpandingNeedNaturalWidth(bool need);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  struct Placed {
    Gtk::Widget* child;
    int x, y, width, height;
  };
  // Lays the shown children out in lines of at most `width`; returns the total height.
  int arrange(int width, std::vector<Placed>* out) const;

  int columnSpacing_;
  int rowSpacing_;
  Gtk::Align lineAlign_ = Gtk::ALIGN_START;
  bool expandingNeedNatural_ = false;
};

}  // namespace kestrune
