#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "app/core/views/custom_dialog.h"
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
  testing::RunMainLoopUntil([] { return false; }, 400);  // the entrance animation
  testing::saveWindowShot(window, "qr_zoomed");
  dialogs.close();
  EXPECT_FALSE(dialogs.isShowing());
  RootNavigator::detach(&overlay);
}

}  // namespace
}  // namespace kestrune
