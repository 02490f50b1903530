#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_motion.h"
#include "app/core/views/hardware_qr_code_box.h"
#include "app/core/views/root_navigator.h"
#include "tests/app/helpers/qr_decode.h"
#include "tests/support/main_loop.h"
#include "tests/app/shell/window_shot.h"
#include "tests/support/temp_dir.h"

namespace kestrune {
namespace {

std::string renderPng(const testing::TempDir& dir, const std::string& data, int side) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, side, side);
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(0.05, 0.06, 0.08);  // the dark page around the box
  cr->paint();
  HardwareQrCodeBox::paint(cr, encodeQrModules(data), side, Argb(0xFF22D3EE));
  surface->flush();
  const std::string path = (dir.path() / ("qr_" + std::to_string(side) + ".png")).string();
  surface->write_to_png(path);
  return path;
}

TEST(HardwareQrCodeBoxTest, ThePictureDecodesToExactlyTheRoomsPairingUri) {
  testing::TempDir dir;
  const std::string uri =
      "kestrune://pair?v=1&ip=192.168.1.20&p=26759&hn=Kestrune%20Desk&sl=0&cid=123456789&sec="
      "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0&iat=1800000000000&exp=1800000300000";
  for (int side : {200, 600}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(test::decodeQrPng(renderPng(dir, uri, side)), uri);
  }
  EXPECT_EQ(test::decodeQrPng(renderPng(dir, "", 240)), "KTK1") << "an empty text shows the code of KTK1";
}

// A room's pairing address as long as a real one (302 characters: about 65 modules a side).
std::string longPairingUri() {
  std::string uri =
      "kestrune://pair?v=1&ip=192.168.178.120&p=26759&hn=Kestrune%20Living%20Room%20Desktop&sl=0&cid=1234567890123&"
      "sec=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0&iat=1800000000000&exp=1800000300000&"
      "pk=";
  while (uri.size() < 302) uri += static_cast<char>('A' + uri.size() % 26);
  return uri;
}

// The box as a window draws it, at the sides the dock (152) and the wizard (176 design units at
// the smallest and the full scale) use, over a dark and over a light page: zbar reads every one
// at its native size, and every pixel of the code is either white or the module colour, in
// modules of whole pixels, two at least.
TEST(HardwareQrCodeBoxTest, EveryOnScreenSizeDrawsCrispModulesThatDecodeAsDrawn) {
  testing::TempDir dir;
  const std::string uri = longPairingUri();
  ASSERT_EQ(uri.size(), 302u);
  const QrModules modules = encodeQrModules(uri);
  ASSERT_GE(modules.size, 61);
  struct Page {
    const char* name;
    double r, g, b;
  };
  for (const Page page : {Page{"dark", 0.05, 0.06, 0.08}, Page{"light", 0.96, 0.97, 0.98}}) {
    for (double asked : {152.0, 176 * 0.75, 176 * 0.875, 176.0, 115.0}) {
      SCOPED_TRACE(std::string(page.name) + " page, box of " + std::to_string(asked));
      HardwareQrCodeBox box(uri, asked);
      box.show();  // GTK gives a hidden widget no size
      int minimum = 0, natural = 0;
      box.get_preferred_width(minimum, natural);
      ASSERT_GE(minimum, qrMinimumSide(modules)) << "the box does not grow to fit two-pixel modules";
      const int side = natural;
      const int cell = qrModulePixels(modules, side);
      EXPECT_GE(cell, 2);

      Gtk::OffscreenWindow window;
      window.add(box);
      window.show_all();
      testing::RunMainLoopUntil([&] { return box.get_allocated_width() == side; });
      ASSERT_EQ(box.get_allocated_width(), side);
      auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, side + 40, side + 40);
      auto cr = Cairo::Context::create(surface);
      cr->set_source_rgb(page.r, page.g, page.b);
      cr->paint();
      cr->translate(20, 20);
      gtk_widget_draw(GTK_WIDGET(box.gobj()), cr->cobj());
      surface->flush();
      const std::string path = (dir.path() / "qr_drawn.png").string();
      surface->write_to_png(path);
      EXPECT_EQ(test::decodeQrPng(path), uri) << "zbar cannot read the code as drawn";

      // Inside the code's square only the two colours, and each module one colour throughout.
      const int code = cell * modules.size;
      const int origin = 20 + (side - code) / 2;
      const unsigned char* pixels = surface->get_data();
      const int stride = surface->get_stride();
      int mixed = 0, wrong = 0;
      for (int y = origin; y < origin + code; ++y) {
        for (int x = origin; x < origin + code; ++x) {
          const std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(pixels + y * stride + x * 4) & 0xFFFFFF;
          const bool dark = modules.isDark((y - origin) / cell, (x - origin) / cell);
          if (p != 0xFFFFFF && p != 0x0D0F14) ++mixed;
          else if ((p == 0x0D0F14) != dark) ++wrong;
        }
      }
      EXPECT_EQ(mixed, 0) << "smoothed pixels between modules";
      EXPECT_EQ(wrong, 0) << "modules off the pixel grid";
      window.remove();
    }
  }
}

TEST(HardwareQrCodeBoxTest, SmallestVersionAtLevelL) {
  EXPECT_EQ(encodeQrModules("KTK1").size, 21) << "version 1";
  EXPECT_EQ(encodeQrModules("").size, 21);
  EXPECT_EQ(encodeQrModules(std::string(17, 'a')).size, 21) << "17 bytes still fit version 1 at L";
  EXPECT_EQ(encodeQrModules(std::string(18, 'a')).size, 25);
  EXPECT_EQ(encodeQrModules(std::string(3000, 'a')).size, 0) << "too long for any version: nothing drawn";
}

TEST(HardwareQrCodeBoxTest, OnlyAZoomableBoxTakesClicks) {
  HardwareQrCodeBox still("abc", 120.0);
  HardwareQrCodeBox zoomable("abc", 120.0, std::nullopt, true);
  EXPECT_FALSE(still.get_has_tooltip());
  EXPECT_TRUE(zoomable.get_has_tooltip());
  HardwareQrCodeBox::showZoomed("abc");  // no window to open the dialog in: nothing happens
}

TEST(HardwareQrCodeBoxTest, ZoomOpensTheEnlargedCodeInTheWindowsDialogLayer) {
  Gtk::Window window;
  window.get_style_context()->add_class("kit-window");
  window.set_default_size(1080, 680);
  Gtk::Overlay overlay;
  Gtk::Label page("page");
  overlay.add(page);
  window.add(overlay);
  CustomDialogHost dialogs(overlay);
  RootNavigator::attach(&overlay, &dialogs, nullptr);
  window.show_all();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return overlay.get_allocated_height() >= 600; }));

  HardwareQrCodeBox::showZoomed("kestrune://pair?v=1&ip=10.0.0.5");
  EXPECT_TRUE(dialogs.isShowing());
  // The picture shows the dialog once its entrance has ended.
  const std::function<bool(Gtk::Widget&)> entered = [&](Gtk::Widget& widget) {
    if (auto* entrance = dynamic_cast<CustomFadeSlideIn*>(&widget)) {
      if (!entrance->get_mapped() || entrance->progress() < 0.999) return false;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (auto* child : container->get_children()) {
        if (!entered(*child)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return entered(overlay); }));
  testing::saveWindowShot(window, "qr_zoomed");
  dialogs.close();
  EXPECT_FALSE(dialogs.isShowing());
  RootNavigator::detach(&overlay);
}

}  // namespace
}  // namespace kestrune
