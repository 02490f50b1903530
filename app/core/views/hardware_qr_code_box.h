#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/views/kit_support.h"
#include "core/src/theme/app_colors.h"

namespace kestrune {

// The module grid of a QR code: `size` × `size` modules, row by row, true for dark.
struct QrModules {
  int size = 0;
  std::vector<bool> dark;
  bool isDark(int row, int column) const { return dark[static_cast<size_t>(row) * size + column]; }
};

// One 8-bit byte segment, error correction L, the smallest version that holds the text. An empty
// text encodes "KTK1". Empty modules (size 0) only when the text is too long for any version.
QrModules encodeQrModules(const std::string& text);

// The width in whole pixels of one module when a box of `side` draws the code (0 for no code).
int qrModulePixels(const QrModules& modules, double side);
// The smallest box that draws the code with modules of two pixels and a quiet zone of four.
int qrMinimumSide(const QrModules& modules);

// A text shown as a QR code on a white rounded square with a coloured frame. Zoomable boxes open
// an enlarged copy in a dialog when clicked.
class HardwareQrCodeBox : public Gtk::DrawingArea {
 public:
  explicit HardwareQrCodeBox(std::string data, std::optional<double> size = std::nullopt,
                             std::optional<Argb> borderColor = std::nullopt, bool zoomable = false);

  void setData(std::string data);
  // The side asked for (it still grows to the code's minimum).
  void setSize(double side);
  // The side nearest to `side` at which the code's modules fill the box's quiet zone exactly
  // (modules are whole pixels: a side between two such sizes only widens the white margin); at
  // least the code's minimum.
  int wholeModuleSide(double side) const;
  void setBorderColor(std::optional<Argb> color);
  std::optional<Argb> borderColor() const { return borderColor_; }
  const std::string& data() const { return data_; }
  bool zoomable() const { return zoomable_; }

  // Paints the whole box (frame, quiet zone, modules) into a `side` × `side` square at the origin.
  static void paint(const Cairo::RefPtr<Cairo::Context>& cr, const QrModules& modules, double side, Argb borderColor);
  // The enlarged dialog over the window's dialog layer.
  static void showZoomed(const std::string& data);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_realize() override;

 private:
  // The side asked for, grown to the code's minimum.
  int side() const;
  void applySizeRequest();
  std::string data_;
  QrModules modules_;
  std::optional<double> size_;
  std::optional<Argb> borderColor_;
  bool zoomable_;
  ClickArm click_;
};

}  // namespace kestrune
