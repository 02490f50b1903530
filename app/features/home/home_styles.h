#pragma once
// Small styling helpers the console shell's screens share.

#include <gtkmm.h>

#include <cmath>
#include <string>

#include "app/core/views/kit_support.h"
#include "core/src/theme/app_colors.h"

namespace kestrune::home_styles {

// Colour (a member of the palette, followed when the theme changes), size (design px) and weight
// of one label.
using ColorRole = Argb AppColors::*;
void styleLabel(Gtk::Label& label, double size, ColorRole color, int weight = 400);
void setTextIfChanged(Gtk::Label& label, const std::string& text);
// Takes `widget` off the screen now and destroys it at the loop's next idle turn: for widgets that
// may be running the very handler that replaces them (a rail entry whose tap navigates).
void retireWidget(Gtk::Widget& widget);
inline int px(Len length) { return static_cast<int>(std::lround(length.resolve())); }

}  // namespace kestrune::home_styles
