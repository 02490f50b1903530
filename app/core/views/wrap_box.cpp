/*
 * Lays visible children out in lines, starting a new line when the next child no longer fits. Both
 * measuring and allocation go through arrange(), so the height requested for a width is the one
 * used when that width is allotted. Nothing is cached between passes, so the setters only store
 * their value and queue a resize.
 */
#include "app/core/views/wrap_box.h"

#include <algorithm>

namespace kestrune {

WrapBox::WrapBox(int columnSpacing, int rowSpacing)
    : Glib::ObjectBase("KestruneWrapBox"), columnSpacing_(columnSpacing), rowSpacing_(rowSpacing) {}

WrapBox::~WrapBox() = default;

void WrapBox::append(Gtk::Widget& child) { add(child); }

// The position counts after the child is taken out: with A, B, C, moving A to 1 gives B, A, C. A
// widget that is not a child is ignored.
void WrapBox::reorder(Gtk::Widget& child, std::size_t position) {
  auto found = std::find(children_.begin(), children_.end(), &child);
  if (found == children_.end()) return;
  const auto from = static_cast<std::size_t>(found - children_.begin());
  position = std::min(position, children_.size() - 1);
  if (from == position) return;
  children_.erase(found);
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), &child);
  // A hidden child takes no room, so moving it changes no layout.
  if (child.get_visible()) queue_resize();
}

void WrapBox::setSpacing(int columnSpacing, int rowSpacing) {
  columnSpacing_ = columnSpacing;
  rowSpacing_ = rowSpacing;
  queue_resize();
}

void WrapBox::setLineAlign(Gtk::Align align) {
  lineAlign_ = align;
  queue_resize();
}

void WrapBox::setExpandingNeedNaturalWidth(bool need) {
  expandingNeedNatural_ = need;
  queue_resize();
}

Gtk::SizeRequestMode WrapBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void WrapBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 0;
  int shown = 0;
  for (const Gtk::Widget* child : children_) {
    if (!child->get_visible()) continue;
    int min = 0, nat = 0;
    child->get_preferred_width(min, nat);
    minimum = std::max(minimum, min);
    natural += nat;
    ++shown;
  }
  // Gaps count between shown children only: three of 50 with spacing 10 ask for 170.
  if (shown > 1) natural += columnSpacing_ * (shown - 1);
  natural = std::max(natural, minimum);
}

int WrapBox::arrange(int width, std::vector<Placed>* out) const {
  struct Item {
    Gtk::Widget* child;
    int width;  // what the line is filled with: natural, or minimum for a child that expands
    bool expands;
  };
  std::vector<std::vector<Item>> rows(1);
  int lineWidth = 0;
  for (Gtk::Widget* child : children_) {
    if (!child->get_visible()) continue;
    int min = 0, nat = 0;
    child->get_preferred_width(min, nat);
    const bool expands = child->get_hexpand();
    // Capped at the line's width but never below the child's minimum, so a child with minimum 120
    // in a box of 100 stays 120 and overflows.
    const int w = std::max(min, std::min(expands && !expandingNeedNatural_ ? min : nat, width));
    // The first child of a line is taken whatever its width, so no line is left empty. With width
    // 100 and spacing 10, children of 40 and 50 fill a line exactly and a third wraps.
    if (!rows.back().empty() && lineWidth + columnSpacing_ + w > width) {
      rows.emplace_back();
      lineWidth = 0;
    }
    lineWidth += (rows.back().empty() ? 0 : columnSpacing_) + w;
    rows.back().push_back({child, w, expands});
  }
  if (rows.back().empty()) rows.pop_back();
  int y = 0;
  for (auto& row : rows) {
    int used = columnSpacing_ * (static_cast<int>(row.size()) - 1), expanding = 0;
    for (const Item& item : row) {
      used += item.width;
      if (item.expands) ++expanding;
    }
    // What the line leaves goes to the children that expand, else to the line's alignment.
    int spare = std::max(0, width - used);
    if (expanding > 0) {
      for (Item& item : row) {
        if (!item.expands) continue;
        // Dividing by the children still to be served leaves no rounding remainder: 10 among three
        // gives 3, 3 and 4. Spare then ends at 0, so alignment has no effect on such a line.
        const int share = spare / expanding;
        item.width += share;
        spare -= share;
        --expanding;
      }
    }
    // Measured only now because a child's height can depend on its final width. The tallest
    // natural height becomes that of the whole line.
    int height = 0;
    for (const Item& item : row) {
      int hMin = 0, hNat = 0;
      item.child->get_preferred_height_for_width(item.width, hMin, hNat);
      height = std::max(height, hNat);
    }
    int x = 0;
    if (lineAlign_ == Gtk::ALIGN_END) x = spare;
    else if (lineAlign_ == Gtk::ALIGN_CENTER) x = spare / 2;
    for (const Item& item : row) {
      if (out) out->push_back({item.child, x, y, item.width, height});
      x += item.width + columnSpacing_;
    }
    y += height + rowSpacing_;
  }
  return rows.empty() ? 0 : y - rowSpacing_;
}

void WrapBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = arrange(width, nullptr);
}

void WrapBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, natWidth = 0;
  get_preferred_width_vfunc(minWidth, natWidth);
  // The tallest arrangement (at the narrowest width) is the least the box may be given.
  minimum = arrange(minWidth, nullptr);
  natural = arrange(natWidth, nullptr);
  // One line is often lower than the wrapped arrangement, and GTK expects natural to be no less
  // than minimum.
  natural = std::max(natural, minimum);
}

void WrapBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void WrapBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  std::vector<Placed> placed;
  arrange(allocation.get_width(), &placed);
  for (const Placed& p : placed) {
    // arrange() counts from 0,0, so the box's own origin is added.
    Gtk::Allocation a(allocation.get_x() + p.x, allocation.get_y() + p.y, p.width, p.height);
    p.child->size_allocate(a);
  }
}

}  // namespace kestrune
