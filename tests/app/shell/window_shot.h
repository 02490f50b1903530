#pragma once

#include <gtkmm.h>

#include <cstdlib>
#include <string>

namespace kestrune::testing {

// Writes the window to $KESTRUNE_SHOT_DIR/<name>.png when that is set, so a developer can look at it.
inline void saveWindowShot(Gtk::Window& window, const char* name) {
  const char* dir = std::getenv("KESTRUNE_SHOT_DIR");
  if (!dir) return;
  auto surface =
      Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(), window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->write_to_png(std::string(dir) + "/" + name + ".png");
}

}  // namespace kestrune::testing
