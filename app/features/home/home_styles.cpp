#include "app/features/home/home_styles.h"

namespace kestrune::home_styles {

void styleLabel(Gtk::Label& label, double size, Argb color, int weight) {
  overrideWidgetCss(label, "color: " + color.css() + "; font-size: " + std::to_string(std::lround(size)) +
                               "px; font-weight: " + std::to_string(weight) + ";");
}

void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

}  // namespace kestrune::home_styles
