/*
 * Encodes a text into a QR module grid with libqrencode and draws it as whole-pixel squares
 * centred in a framed white square. The grid drives the layout: its module count sets the smallest
 * side, so the constructor and setData encode before they request a size, and painting then takes
 * the largest whole module width that fits the side it is given. A click on a zoomable box opens a
 * dialog holding a second, larger box with the same text.
 */
#include "app/core/views/hardware_qr_code_box.h"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "app/core/views/root_navigator.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {

namespace {

constexpr Argb kModuleColor{0xFF0D0F14};
constexpr int kFrameWidth = 2;
constexpr double kCornerRadius = 8;
constexpr double kZoomedSide = 600;
// A camera reads a code whose modules are whole pixels, sharp, at least two pixels wide, with a
// quiet zone of four modules; modules of a pixel and a half, smoothed into their neighbours, are
// a grey blur to it (and to zbar) at the sizes the dock and the wizard draw.
constexpr int kQuietModules = 4;
constexpr int kMinimumModulePixels = 2;

}  // namespace

int qrModulePixels(const QrModules& modules, double side) {
  if (modules.size <= 0) return 0;
  const double inner = side - 2 * kFrameWidth;
  // With 25 modules and a side of 120, 116 pixels inside the frame are shared by 33 units (25 plus
  // two quiet zones of 4), and 3.5 rounds down to 3.
  return std::max(1, static_cast<int>(std::floor(inner / (modules.size + 2 * kQuietModules))));
}

int qrMinimumSide(const QrModules& modules) {
  if (modules.size <= 0) return 0;
  // For 25 modules this is 33 * 2 + 4 = 70.
  return (modules.size + 2 * kQuietModules) * kMinimumModulePixels + 2 * kFrameWidth;
}

QrModules encodeQrModules(const std::string& text) {
  const std::string payload = text.empty() ? "KTK1" : text;
  QrModules modules;
  // The library allocates the code, so QRcode_free has to release it on every return; a null
  // result is never passed to it.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()),
                        0, QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return modules;
  modules.size = code->width;
  modules.dark.resize(static_cast<size_t>(code->width) * code->width);
  // Only the lowest bit of each byte says dark or light; the others describe the module's role in
  // the symbol.
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

// modules_ is encoded from the member data_, since the parameter has been moved from by then; this
// relies on data_ being declared before modules_ in the class.
HardwareQrCodeBox::HardwareQrCodeBox(std::string data, std::optional<double> size, std::optional<Argb> borderColor,
                                     bool zoomable)
    : Glib::ObjectBase("KestruneHardwareQrCodeBox"),  // a type of its own, so the size methods below are used
      data_(std::move(data)), modules_(encodeQrModules(data_)), size_(size), borderColor_(borderColor),
      zoomable_(zoomable) {
  applySizeRequest();
  // A phone's camera must see the whole code: toasts stand beside it, not over it.
  CustomTopSnackbarHost::keepClearOf(*this);
  if (zoomable_) {
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    set_tooltip_text(AppStringAccessors::desktopClickQrToEnlarge());
    // Enter and Space enlarge it as a click does (the ring is painted with the code, below).
    makeKeyboardControl(*this, [this] { showZoomed(data_); }, CornerRadii::all(6));
  }
}

void HardwareQrCodeBox::setBorderColor(std::optional<Argb> color) {
  if (color == borderColor_) return;
  borderColor_ = color;
  queue_draw();
}

void HardwareQrCodeBox::setData(std::string data) {
  if (data == data_) return;
  data_ = std::move(data);
  const int before = modules_.size;
  modules_ = encodeQrModules(data_);
  // Only the module count affects the size, so a new text with an equally large grid needs just a
  // redraw.
  if (modules_.size != before) applySizeRequest();
  queue_draw();
}

void HardwareQrCodeBox::setSize(double side) {
  // An unset size_ equals no number, so the first call for a box made without a size always
  // applies.
  if (size_ == side) return;
  size_ = side;
  applySizeRequest();
}

// Rounds to the nearest whole module width, so the result may exceed `side`: with 25 modules, 120
// gives 116 / 33, rounded to 4, and a side of 33 * 4 + 4 = 136, while 100 gives 3 and 103.
int HardwareQrCodeBox::wholeModuleSide(double side) const {
  if (modules_.size <= 0) return static_cast<int>(side);
  const int units = modules_.size + 2 * kQuietModules;
  const int cell = static_cast<int>(std::lround((side - 2 * kFrameWidth) / units));
  return std::max(qrMinimumSide(modules_), units * cell + 2 * kFrameWidth);
}

int HardwareQrCodeBox::side() const {
  const int least = qrMinimumSide(modules_);
  return size_ ? std::max(static_cast<int>(*size_), least) : std::max(120, least);
}

void HardwareQrCodeBox::applySizeRequest() {
  // A box too small for two-pixel modules grows to fit them.
  if (size_) set_size_request(side(), side());
  else set_size_request(qrMinimumSide(modules_), qrMinimumSide(modules_));
  queue_resize();
}

void HardwareQrCodeBox::paint(const Cairo::RefPtr<Cairo::Context>& cr, const QrModules& modules, double side,
                              Argb borderColor) {
  if (side <= 0) return;
  cr->save();
  const double half = kFrameWidth / 2.0;
  // A stroke is centred on its path, so the path is inset by half the frame's width to keep the
  // whole frame inside the square.
  roundedRectPath(cr, half, half, side - kFrameWidth, side - kFrameWidth, CornerRadii::all(kCornerRadius));
  setSourceArgb(cr, Argb(0xFFFFFFFF));
  cr->fill_preserve();
  setSourceArgb(cr, borderColor);
  cr->set_line_width(kFrameWidth);
  cr->stroke();

  const int cell = qrModulePixels(modules, side);
  if (cell > 0) {
    // Whole pixels from a whole-pixel origin, unsmoothed: every module is sharp and equally wide.
    const int code = cell * modules.size;
    // With a side of 120 and 25 modules of 3 pixels, the code is 75 wide and starts at 22; the
    // leftover pixels widen the white margin.
    const double origin = std::floor((side - code) / 2);
    cr->set_antialias(Cairo::ANTIALIAS_NONE);
    setSourceArgb(cr, kModuleColor);
    for (int row = 0; row < modules.size; ++row) {
      for (int column = 0; column < modules.size; ++column) {
        if (!modules.isDark(row, column)) continue;
        cr->rectangle(origin + column * cell, origin + row * cell, cell, cell);
      }
    }
    cr->fill();
  }
  // Also brings back the smoothing switched off for the modules, which the focus ring drawn after
  // this would otherwise lack.
  cr->restore();
}

bool HardwareQrCodeBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  const double side = std::floor(std::min(width, height));
  // An allocation of 200 by 120 gives a side of 120 moved right by 40. The shift stays in force
  // for the focus ring too, so both draw from the origin.
  cr->translate(std::floor((width - side) / 2), std::floor((height - side) / 2));
  paint(cr, modules_, side, borderColor_.value_or(ThemeController::instance().colors().cyan));
  paintFocusRing(*this, cr, 0, 0, side, side, CornerRadii::all(6), 0);
  return true;
}

void HardwareQrCodeBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  natural = side();
  // Without a size asked for, the box may shrink below its natural side: 25 modules give a minimum
  // of 80 and a natural side of 120.
  minimum = size_ ? natural : std::max(80, qrMinimumSide(modules_));
}

void HardwareQrCodeBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void HardwareQrCodeBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  // a square: as high as it is wide
  minimum = natural = size_ ? side() : std::max(width, qrMinimumSide(modules_));
}

void HardwareQrCodeBox::on_realize() {
  Gtk::DrawingArea::on_realize();
  // The cursor is set on the widget's GDK window, which exists only once the base class has
  // realized it.
  if (zoomable_) setPointerCursor(get_window()->gobj(), true);
}

bool HardwareQrCodeBox::on_button_press_event(GdkEventButton* event) {
  if (zoomable_) click_.press(event);
  // The press is passed on to other handlers; whether the dialog opens is decided at the release.
  return false;
}

bool HardwareQrCodeBox::on_button_release_event(GdkEventButton* event) {
  // Releases of other buttons, and those on a box that does not zoom, go on to the parent widgets.
  if (!zoomable_ || event->button != 1) return false;
  if (click_.release(event, *this)) showZoomed(data_);
  return true;
}

void HardwareQrCodeBox::showZoomed(const std::string& data) {
  CustomDialogHost* dialogs = RootNavigator::dialogs();
  if (!dialogs) return;
  const AppColors& colors = ThemeController::instance().colors();
  double side = NumericPaddingExtension::r(kZoomedSide);
  if (Gtk::Overlay* overlay = RootNavigator::overlay()) {
    // the enlarged code must fit the window with the dialog's title, hint and button
    const int room = std::min(overlay->get_allocated_width() - 120, overlay->get_allocated_height() - 230);
    // An overlay of 800 by 700 leaves min(680, 470) = 470 for the code. A room of 120 or less, as
    // an overlay not yet allocated gives, sets no limit.
    if (room > 120) side = std::min(side, static_cast<double>(room));
  }
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // The copy is not zoomable, so clicking it does not open a further dialog.
  auto* box = Gtk::make_managed<HardwareQrCodeBox>(data, side, colors.green, false);
  box->set_halign(Gtk::ALIGN_CENTER);
  auto* hint = Gtk::make_managed<Gtk::Label>(AppStringAccessors::desktopQrZoomHint());
  hint->set_line_wrap(true);
  keepPhrasesWhole(*hint);
  hint->set_justify(Gtk::JUSTIFY_CENTER);
  content->pack_start(*box, false, false);
  content->pack_start(*hint, false, false);
  content->show_all();

  DialogOptions options;
  options.title = AppStringAccessors::desktopQrZoomTitle();
  options.icon = MaterialIcons::qrCode2;
  options.accentColor = colors.green;
  options.content = content;
  options.cancelLabel = AppStringAccessors::desktopQrZoomClose();
  options.width = side / NumericPaddingExtension::r(1) + 80;
  auto* dialog = Gtk::make_managed<CustomDialog>(std::move(options));
  dialogs->show(*dialog);
}

}  // namespace kestrune
