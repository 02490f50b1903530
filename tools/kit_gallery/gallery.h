#pragma once

#include <gtkmm.h>

namespace kestrune::gallery {

// Builds the gallery page (all kit components) into a new, managed widget.
Gtk::Widget* buildGalleryPage();

}  // namespace kestrune::gallery
