#include "app/features/home/home_styles.h"

#include <cstdio>

namespace kestrune::home_styles {

std::string cssColor(Argb c) {
  char text[40];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", (c.value >> 16) & 0xFF, (c.value >> 8) & 0xFF,
                c.value & 0xFF, ((c.value >> 24) & 0xFF) / 255.0);
  return text;
}

void styleLabel(Gtk::Label& label, double size, Argb color, int weight) {
  overrideWidgetCss(label, "color: " + cssColor(color) + "; font-size: " + std::to_string(std::lround(size)) +
                               "px; font-weight: " + std::to_string(weight) + ";");
}

void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

}  // namespace kestrune::home_styles
