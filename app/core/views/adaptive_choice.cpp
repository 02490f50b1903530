/*
 * Shows one of several alternative children, picked by width. Measuring and allocating both ask
 * formFor, so the height requested for a width belongs to the form shown at that width. Children
 * must be added widest first, as the search runs in that order. Unused forms lose only their child
 * visibility, so GTK still measures them and a wider one can return.
 */
#include "app/core/views/adaptive_choice.h"

#include <algorithm>

namespace kestrune {

AdaptiveChoice::AdaptiveChoice() : Glib::ObjectBase("KestruneAdaptiveChoice") {}

AdaptiveChoice::~AdaptiveChoice() = default;

void AdaptiveChoice::on_add(Gtk::Widget* child) {
  ChildListContainer::on_add(child);
  // Until the first allocation says otherwise, the widest form is the one in use.
  child->set_child_visible(children_.size() == 1);
}

Gtk::SizeRequestMode AdaptiveChoice::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void AdaptiveChoice::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (children_.empty()) return;
  int min = 0, nat = 0;
  children_.back()->get_preferred_width(min, nat);
  minimum = min;
  children_.front()->get_preferred_width(min, nat);
  // A last form wider than the first would otherwise give a natural width below the minimum.
  natural = std::max(nat, minimum);
}

int AdaptiveChoice::formFor(int width) const {
  const int count = static_cast<int>(children_.size());
  // With natural widths 300, 200 and 80, a width of 250 gives 1 and a width of 50 gives 2, the
  // unmeasured fallback.
  for (int i = 0; i + 1 < count; ++i) {
    int min = 0, nat = 0;
    children_[i]->get_preferred_width(min, nat);
    if (width >= nat) return i;
  }
  return count - 1;
}

void AdaptiveChoice::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  const int form = formFor(width);
  if (form >= 0) children_[form]->get_preferred_height_for_width(width, minimum, natural);
}

void AdaptiveChoice::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  // No width is known here, so the tallest form decides.
  for (Gtk::Widget* child : children_) {
    int min = 0, nat = 0;
    child->get_preferred_height(min, nat);
    minimum = std::max(minimum, min);
    natural = std::max(natural, nat);
  }
}

void AdaptiveChoice::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void AdaptiveChoice::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  shown_ = formFor(allocation.get_width());
  for (int i = 0; i < static_cast<int>(children_.size()); ++i) children_[i]->set_child_visible(i == shown_);
  if (shown_ >= 0) children_[shown_]->size_allocate(allocation);
}

}  // namespace kestrune
