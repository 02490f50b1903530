#include "app/core/views/hardware_qr_code_box.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/root_navigator.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/theme/numeric_padding_extension.h"

namespace kestrune {

namespace {

constexpr Argb kModuleColor{0xFF0D0F14};
constexpr double kQuietZone = 20;  // design units, scaled
constexpr double kFrameWidth = 2;
constexpr double kCornerRadius = 8;
constexpr double kModuleOverlap = 0.35;
constexpr double kZoomedSide = 600;

}  // namespace

QrModules encodeQrModules(const std::string& text) {
  const std::string payload = text.empty() ? "KTK1" : text;
  QrModules modules;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()),
                        0, QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return modules;
  modules.size = code->width;
  modules.dark.resize(static_cast<size_t>(code->width) * code->width);
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

HardwareQrCodeBox::HardwareQrCodeBox(std::string data, std::optional<double> size, std::optional<Argb> borderColor,
                                     bool zoomable)
    : data_(std::move(data)), modules_(encodeQrModules(data_)), size_(size), borderColor_(borderColor),
      zoomable_(zoomable) {
  if (size_) set_size_request(static_cast<int>(*size_), static_cast<int>(*size_));
  if (zoomable_) {
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    set_tooltip_text(AppStringAccessors::desktopClickQrToEnlarge());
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
  modules_ = encodeQrModules(data_);
  queue_draw();
}

void HardwareQrCodeBox::paint(const Cairo::RefPtr<Cairo::Context>& cr, const QrModules& modules, double side,
                              Argb borderColor) {
  if (side <= 0) return;
  cr->save();
  const double half = kFrameWidth / 2;
  roundedRectPath(cr, half, half, side - kFrameWidth, side - kFrameWidth, CornerRadii::all(kCornerRadius));
  setSourceArgb(cr, Argb(0xFFFFFFFF));
  cr->fill_preserve();
  setSourceArgb(cr, borderColor);
  cr->set_line_width(kFrameWidth);
  cr->stroke();

  const double inset = kFrameWidth + NumericPaddingExtension::r(kQuietZone);
  const double area = side - 2 * inset;
  if (modules.size > 0 && area > 0) {
    const double cell = area / modules.size;
    setSourceArgb(cr, kModuleColor);
    for (int row = 0; row < modules.size; ++row) {
      for (int column = 0; column < modules.size; ++column) {
        if (!modules.isDark(row, column)) continue;
        cr->rectangle(inset + column * cell, inset + row * cell, cell + kModuleOverlap, cell + kModuleOverlap);
      }
    }
    cr->fill();
  }
  cr->restore();
}

bool HardwareQrCodeBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  const double side = std::min(width, height);
  cr->translate((width - side) / 2, (height - side) / 2);
  paint(cr, modules_, side, borderColor_.value_or(ThemeController::instance().colors().cyan));
  return true;
}

void HardwareQrCodeBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const int side = size_ ? static_cast<int>(*size_) : 120;
  minimum = size_ ? side : 80;
  natural = side;
}

void HardwareQrCodeBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void HardwareQrCodeBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  // a square: as high as it is wide
  minimum = natural = size_ ? static_cast<int>(*size_) : width;
}

void HardwareQrCodeBox::on_realize() {
  Gtk::DrawingArea::on_realize();
  if (zoomable_) setPointerCursor(get_window()->gobj(), true);
}

bool HardwareQrCodeBox::on_button_release_event(GdkEventButton* event) {
  if (!zoomable_ || event->button != 1) return false;
  showZoomed(data_);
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
    if (room > 120) side = std::min(side, static_cast<double>(room));
  }
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* box = Gtk::make_managed<HardwareQrCodeBox>(data, side, colors.green, false);
  box->set_halign(Gtk::ALIGN_CENTER);
  auto* hint = Gtk::make_managed<Gtk::Label>(AppStringAccessors::desktopQrZoomHint());
  hint->set_line_wrap(true);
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
