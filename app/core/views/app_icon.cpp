/*
 * Draws a font glyph as a square icon, centred and shrunk to fit its box. The widget requests the
 * same pixel size in both directions and resolves it anew at each use, so a theme change needs
 * only a new layout pass. Drawing goes through paintGlyph, which keeps no state and can paint on
 * any widget's context.
 */
#include "app/core/views/app_icon.h"

#include <algorithm>
#include <cmath>

#include "app/core/theme/theme_controller.h"

namespace kestrune {

AppIcon::AppIcon(IconGlyph glyph, Len size, std::optional<Argb> color)
    : Glib::ObjectBase("KestruneAppIcon"), glyph_(glyph), size_(size), color_(color) {
  set_has_window(false);
  get_style_context()->add_class("kit-icon");
  themeChanged_ = ThemeController::instance().signal_changed().connect([this] { queue_resize(); });
}

// The handler captures this, so it must not outlive the icon.
AppIcon::~AppIcon() { themeChanged_.disconnect(); }

void AppIcon::setGlyph(IconGlyph glyph) { glyph_ = glyph; queue_draw(); }
void AppIcon::setColor(std::optional<Argb> color) { color_ = color; queue_draw(); }
void AppIcon::setSize(Len size) { size_ = size; queue_resize(); }

// Rounds to the nearest pixel and never below 1: 15.5 gives 16, 0.3 gives 1.
int AppIcon::pixelSize() const { return std::max(1, static_cast<int>(std::lround(size_.resolve()))); }

Gtk::SizeRequestMode AppIcon::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void AppIcon::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = pixelSize(); }
void AppIcon::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = pixelSize(); }
void AppIcon::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = pixelSize();
}
void AppIcon::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = pixelSize();
}

void paintGlyph(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, const IconGlyph& glyph,
                double boxX, double boxY, double boxSize, Argb color) {
  auto layout = widget.create_pango_layout(glyph.utf8());
  Pango::FontDescription font;
  font.set_family(glyph.family);
  // An absolute size is in device units rather than points, so the font's resolution setting does
  // not change it.
  font.set_absolute_size(boxSize * PANGO_SCALE);
  // The solid icon face is the heaviest weight of its family.
  font.set_weight(std::string_view(glyph.family) == kFontAwesomeSolidFamily ? Pango::WEIGHT_HEAVY
                                                                              : Pango::WEIGHT_NORMAL);
  layout->set_font_description(font);
  Pango::Rectangle ink, logical;
  layout->get_pixel_extents(ink, logical);
  // Fit the advance width and the font's em box; never enlarge.
  const double width = std::max<double>(logical.get_width(), 1);
  const double height = std::max<double>(ink.get_height(), 1);
  // The height ratio stays at 1 until the ink is taller than the box. For a box of 16, a logical
  // width of 20 gives 0.8, and ink 24 high gives about 0.67; the smallest ratio wins.
  const double scale = std::min({1.0, boxSize / width, boxSize / std::max(height, boxSize)});
  cr->save();
  // Cairo applies the latest transform first: the ink centre moves to the origin, is scaled there,
  // then lands on the box centre.
  cr->translate(boxX + boxSize / 2, boxY + boxSize / 2);
  cr->scale(scale, scale);
  // Centre the ink box: icon fonts differ in where they put the glyph within the line.
  cr->translate(-(ink.get_x() + ink.get_width() / 2.0), -(ink.get_y() + ink.get_height() / 2.0));
  setSourceArgb(cr, color);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

bool AppIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // A smaller allocation shrinks the icon, a larger one only centres it: 16 pixels in 40 by 20
  // start at 12, 2.
  const double box = std::min<double>(pixelSize(), std::min(w, h));
  // Without a colour of its own the icon asks for the style's at each draw.
  const Argb color = color_ ? *color_ : styleColor(*this);
  paintGlyph(cr, *this, glyph_, (w - box) / 2, (h - box) / 2, box, color);
  return true;
}

}  // namespace kestrune
