#pragma once

#include <gtkmm.h>

#include <optional>

#include "app/core/views/kit_support.h"
#include "core/src/theme/app_icons.h"

namespace kestrune {

// One glyph of an icon font drawn as text in a size x size box: line height 1, scaled down
// (never up) to fit, centred. The colour is the CSS colour of the view (class "kit-icon") unless
// one is given.
class AppIcon : public Gtk::Widget {
 public:
  AppIcon(IconGlyph glyph, Len size, std::optional<Argb> color = std::nullopt);
  ~AppIcon() override;

  void setGlyph(IconGlyph glyph);
  void setColor(std::optional<Argb> color);
  void setSize(Len size);
  const IconGlyph& glyph() const { return glyph_; }
  int pixelSize() const;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  IconGlyph glyph_;
  Len size_;
  std::optional<Argb> color_;
  sigc::connection themeChanged_;
};

// Draws a glyph centred in a box with Pango (shared by the icon view and painted kit views).
void paintGlyph(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, const IconGlyph& glyph,
                double boxX, double boxY, double boxSize, Argb color);

}  // namespace kestrune
