#pragma once

#include <gtkmm.h>

namespace kestrune::gallery {

enum class GalleryPage { components, longTexts };

// A box with a width policy: `cap` > 0 caps its natural width at that many pixels; 0 makes its
// natural width its minimum (a row then serves its neighbours first and this box takes what is
// left); < 0 makes its minimum width its natural one (it is never squeezed, the page scrolls).
class CappedBox : public Gtk::Box {
 public:
  explicit CappedBox(int cap, Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL, int spacing = 0)
      : Gtk::Box(orientation, spacing), cap_(cap) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  int cap_;
};

// The gallery: a switch between its pages above the page shown, which scrolls inside the window
// when it is larger than the window. New, managed widget.
Gtk::Widget* buildGallery(GalleryPage first);

// Every kit component in its variants and states.
Gtk::Widget* buildComponentsPage();
// Dialog, toast cards and text fields with the longest German and Japanese texts.
Gtk::Widget* buildLongTextsPage();

}  // namespace kestrune::gallery
