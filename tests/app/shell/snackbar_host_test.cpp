#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/platform/manual_timer_scheduler.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/kit_support.h"
#include "tests/app/shell/window_shot.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

TEST(CustomTopSnackbarHostTest, StacksAtTheTopRightAndCountsDownUnlessHovered) {
  std::int64_t now = 0;
  setKitClock([&] { return now; });
  ManualClock clock;
  SnackbarService service(std::make_shared<ManualTimerScheduler>(clock));
  Gtk::Window window;
  window.get_style_context()->add_class("kit-window");
  window.set_default_size(900, 600);
  Gtk::Overlay overlay;
  Gtk::Label page("page");
  overlay.add(page);
  window.add(overlay);
  window.show_all();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return overlay.get_allocated_height() >= 540; }));

  CustomTopSnackbarHost host(service, overlay);
  EXPECT_FALSE(host.get_visible()) << "no layer without toasts";
  service.showSuccess("Layout pushed to Player 2");
  service.showError("The firewall prompt was dismissed, so phones on the LAN cannot reach the room yet.",
                    std::string("Port closed"));
  service.showWarning("Driver missing");
  service.show("Second screen opened on Player 3");
  service.show("Deck synced");
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return service.items().back()->visible; }));
  EXPECT_TRUE(host.get_visible());
  EXPECT_EQ(host.layout().shownCount, 3);
  EXPECT_EQ(host.layout().slots[2].countBehind, 2);
  int width = 0, height = 0;
  host.get_size_request(width, height);
  EXPECT_EQ(width, 340);
  EXPECT_EQ(height, static_cast<int>(std::ceil(host.layout().height)));
  testing::DrainMainLoop();
  testing::saveWindowShot(window, "toasts");

  const std::string newest = service.items().front()->id;
  now += 2'000'000;
  host.tick();  // the first tick only starts the clock
  now += 2'000'000;
  host.tick();
  EXPECT_LT(host.remaining(newest), 0.6);
  const double frozen = host.remaining(newest);
  GdkEventCrossing enter{};
  enter.type = GDK_ENTER_NOTIFY;
  gtk_widget_event(GTK_WIDGET(host.gobj()), reinterpret_cast<GdkEvent*>(&enter));
  now += 3'000'000;
  host.tick();
  EXPECT_DOUBLE_EQ(host.remaining(newest), frozen) << "hovering freezes the countdowns";

  host.expandStep(1);
  EXPECT_EQ(host.layout().shownCount, 4);
  host.expandStep(5);
  EXPECT_EQ(host.expandedCount(), 2) << "limited to the hidden count";
  setKitClock(nullptr);
}

}  // namespace
}  // namespace kestrune
