/*
 * Styles labels from the theme palette and takes widgets out of their parents, putting off the
 * destruction of managed ones.
 */
#include "app/features/home/home_styles.h"

#include "core/src/common/ascii_number.h"

namespace kestrune::home_styles {

// The size is rounded to whole pixels, so 12.5 gives 13; the colour is looked up in the palette
// passed to the callback.
void styleLabel(Gtk::Label& label, double size, ColorRole color, int weight) {
  const std::string rest = "; font-size: " + ascii::cssPx(static_cast<double>(std::lround(size))) + "; font-weight: " +
                           std::to_string(weight) + ";";
  overrideWidgetCss(label, [color, rest](const AppColors& c) { return "color: " + (c.*color).css() + rest; });
}

void retireWidget(Gtk::Widget& widget) {
  // An unmanaged widget belongs to its owner, so it is detached but not destroyed.
  if (!widget.is_managed_()) {
    if (auto* parent = widget.get_parent()) parent->remove(widget);
    return;
  }
  widget.hide();
  if (auto* parent = widget.get_parent()) parent->remove(widget);
  Gtk::Widget* retired = &widget;
  Glib::signal_idle().connect_once([retired] { discardWidget(*retired); });
}

void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

}  // namespace kestrune::home_styles
