// The lab tab on screen (offscreen under Xvfb) with its real state holder, lab server and room.
#include "app/features/telemetry_lab/telemetry_lab_tab_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/core/router/app_router.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/theme/text_language.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/string_catalogue.h"
#include "app/features/telemetry_lab/telemetry_lab_registration.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/telemetry_lab/lab_test_support.h"
#include "tests/support/translation_tables.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

using testing_support::click;
using testing_support::Stage;
namespace wt = widget_tree;
using EndpointChip = TelemetryLabTabPage::EndpointChip;

// The tab's parts as a person finds them. The header bar comes first: the status dot, the title
// (named for styling) and its two buttons, reload and open in browser, then the endpoint chips;
// the panel in place of the lab page below it: its title, its line and its open button.
struct TabView {
  Gtk::Box& page;
  Gtk::Widget& headerBar() { return *page.get_children().at(0); }
  Gtk::Widget& panel() { return *page.get_children().at(1); }
  Gtk::Label& title() { return *wt::named<Gtk::Label>(page, "telemetry-lab-title"); }
  std::string titleText() { return title().get_text(); }
  std::vector<EndpointChip*> endpointChips() { return wt::allNamed<EndpointChip>(page, "telemetry-lab-endpoint-chip"); }
  HardwareTelemetryChip& reloadChip() { return *wt::nth<HardwareTelemetryChip>(headerBar(), 0); }
  HardwareTelemetryChip& openBrowserChip() { return *wt::nth<HardwareTelemetryChip>(headerBar(), 1); }
  HardwareTelemetryChip& openLabChip() { return *wt::first<HardwareTelemetryChip>(panel()); }
  std::string panelTitleText() { return wt::texts(panel()).at(0); }
  std::string panelLineText() { return wt::texts(panel()).at(1); }
  // The status dot as drawn: green while the lab server runs.
  bool statusDotIsGreen() {
    return wt::pixelAt(*wt::first<Gtk::DrawingArea>(headerBar())) == ThemeController::instance().colors().green.value;
  }
  bool statusDotIsYellow() {
    return wt::pixelAt(*wt::first<Gtk::DrawingArea>(headerBar())) == ThemeController::instance().colors().yellow.value;
  }
};

struct TabHarness {
  TabHarness() {
    cubit = std::make_shared<TelemetryLabCubit>(*lab.lab, *lab.room.room);
    page = std::make_unique<TelemetryLabTabPage>(cubit, [this](const std::string& url, std::function<void(bool)> done) {
      opened.push_back(url);
      openerAnswers.push_back(std::move(done));
    });
  }
  ~TabHarness() { cubit->close(); }
  // Lets the state holder's states reach the page.
  void settle() {
    kestrune::testing::DrainMainLoop();
    testing_support::pump();
  }
  std::string bridge() const { return "http://127.0.0.1:" + std::to_string(lab.port()) + "/?"; }

  lab_test::LabHarness lab;
  std::shared_ptr<TelemetryLabCubit> cubit;
  std::vector<std::string> opened;
  std::vector<std::function<void(bool)>> openerAnswers;  // the opener's late answers, in order
  std::unique_ptr<TelemetryLabTabPage> page;
  TabView view() { return TabView{*page}; }
};

TEST(TelemetryLabTabPage, ShowsTheRunningServerAndTheRoomsEndpoints) {
  TabHarness t;
  Stage stage(*t.page, 1500, 560);
  t.settle();
  const std::string port = std::to_string(t.lab.port());
  EXPECT_TRUE(t.view().statusDotIsGreen());
  EXPECT_EQ(t.view().titleText(), "DSU MOTION TELEMETRY LAB • LOCAL UDP BRIDGE (127.0.0.1:" + port + ")");
  ASSERT_EQ(t.view().endpointChips().size(), 1u);
  EXPECT_EQ(t.view().endpointChips()[0]->label.get_text(),
            "Desktop DSU Port A (127.0.0.1:" + std::to_string(t.lab.room.base) + ")");
  EXPECT_TRUE(t.view().endpointChips()[0]->selected) << "the lab watches the DSU port the desktop serves";
  EXPECT_EQ(t.view().panelLineText(),
            "127.0.0.1:" + std::to_string(t.lab.room.base) + " (P1) • Bridge: 127.0.0.1:" + port)
      << "P1, not slot 0";

  for (int i = 0; i < 5; ++i) t.lab.room.room->simulateFriendJoinOrReconnect();  // players 1..5
  room_test::PhoneSimulator phone(0x7AB00006);
  t.lab.room.pair(phone, 0);  // player 6
  auto chipOf = [&](const std::string& id) -> TelemetryLabTabPage::EndpointChip* {
    for (auto* chip : t.view().endpointChips()) {
      if (chip->endpoint.id == id) return chip;
    }
    return nullptr;
  };
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return chipOf("player-relay-6") != nullptr; }));
  EXPECT_EQ(t.view().endpointChips().size(), t.cubit->state().endpoints.size());
  stage.layout();
  // The tap changes the selection, so the tapped chip is built again from inside its own handler;
  // the chip it replaces is destroyed afterwards, not left following the theme.
  int tappedChipGone = 0;
  testing_support::countWhenGone(*chipOf("player-relay-6"), tappedChipGone);
  click(*chipOf("player-relay-6"));
  t.settle();
  EXPECT_EQ(tappedChipGone, 1);
  EXPECT_EQ(t.cubit->state().reloadVersion, 1);
  EXPECT_EQ(t.view().panelLineText(), "127.0.0.1:" + std::to_string(t.lab.room.base + 1) +
                                         " (P6) • Bridge: 127.0.0.1:" + port)
      << "player 6 is slot 1 of the upper port";
  for (auto* chip : t.view().endpointChips()) {
    EXPECT_EQ(chip->selected, chip->endpoint.id == "player-relay-6") << chip->endpoint.id;
  }
  ASSERT_NE(chipOf("desktop-relay-" + std::to_string(t.lab.room.base + 1)), nullptr);
  EXPECT_TRUE(chipOf("desktop-relay-" + std::to_string(t.lab.room.base + 1))->endpoint.connected);

  // The picture of the tab as it stands now, for a person to look at.
  stage.layout();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, stage.window.get_allocated_width(),
                                             stage.window.get_allocated_height());
  gtk_widget_draw(GTK_WIDGET(stage.window.gobj()), Cairo::Context::create(surface)->cobj());
  const char* buildDir = g_getenv("KESTRUNE_BUILD_DIR");
  surface->write_to_png(std::string(buildDir ? buildDir : ".") + "/telemetry_lab_tab.png");
}

TEST(TelemetryLabTabPage, ButtonsReloadAndOpenThePageInTheBrowser) {
  TabHarness t;
  Stage stage(*t.page, 1100, 560);
  t.settle();
  click(t.view().reloadChip());
  t.settle();
  EXPECT_EQ(t.cubit->state().reloadVersion, 1);
  EXPECT_TRUE(t.opened.empty()) << "reload opens nothing";

  click(t.view().openBrowserChip());
  click(t.view().openLabChip());
  ASSERT_EQ(t.opened.size(), 2u);
  // The desktop's DSU port in use, not the default 26760 it was moved from.
  const std::string dsu = std::to_string(t.lab.room.base);
  EXPECT_EQ(t.opened[0], t.bridge() + "host=127.0.0.1&port=" + dsu + "&slot=0&lang=en");
  EXPECT_EQ(t.opened[1], t.bridge() + "embedded=1&host=127.0.0.1&port=" + dsu + "&slot=0&lang=en&v=1");
}

// No browser took the page: the press does not end in silence, the toast names the address.
TEST(TelemetryLabTabPage, APageNoBrowserOpenedIsSaidWithItsAddress) {
  auto toasts = std::make_shared<SnackbarService>();
  struct Overlay : SnackbarOverlay {
    void mount() override {}
    void unmount() override {}
    void afterNextFrame(std::function<void()>) override {}
  } overlay;
  toasts->attachOverlay(&overlay);
  getIt().registerSingleton<SnackbarService>(toasts);
  {
    testing::ToastWatch shown(toasts);
    TabHarness t;
    Stage stage(*t.page, 1100, 560);
    t.settle();
    click(t.view().openLabChip());
    ASSERT_EQ(t.openerAnswers.size(), 1u);
    t.openerAnswers[0](true);
    EXPECT_TRUE(shown.items().empty()) << "a browser took it";
    click(t.view().openLabChip());
    ASSERT_EQ(t.openerAnswers.size(), 2u);
    t.openerAnswers[1](false);
    ASSERT_EQ(shown.items().size(), 1u);
    EXPECT_EQ(shown.items()[0]->type, SnackbarType::error);
    EXPECT_EQ(shown.items()[0]->message, "No browser opened the lab. Open http://127.0.0.1:" +
                                               std::to_string(t.lab.port()) + "/ in a browser yourself.");
  }
  getIt().reset();
}

TEST(TelemetryLabTabPage, NothingOpensWhileTheServerIsNotRunning) {
  TabHarness t;
  Stage stage(*t.page, 1100, 560);
  t.settle();
  TelemetryLabState unbound = t.cubit->state();
  unbound.isBridgeRunning = false;
  unbound.bridgePort = DsuTelemetryLabService::kDefaultPort;
  t.page->render(unbound);
  t.settle();
  EXPECT_TRUE(t.view().statusDotIsYellow());
  EXPECT_NE(t.view().titleText().find("(127.0.0.1:8765)"), std::string::npos);
  EXPECT_EQ(t.view().panelTitleText(), "The telemetry lab is not started here: no local port could be opened for it.")
      << "not \"Bridge Ready\"";
  EXPECT_FALSE(t.view().openBrowserChip().is_sensitive());
  EXPECT_FALSE(t.view().openLabChip().is_sensitive());
  EXPECT_TRUE(t.view().reloadChip().is_sensitive());
  click(t.view().openBrowserChip());
  click(t.view().openLabChip());
  EXPECT_TRUE(t.opened.empty());
}

TEST(TelemetryLabTabPage, EveryTextFollowsALanguageSwitchWhileShown) {
  test::LiveSourceLocalization live;
  AppLocalization& localization = live.localization;
  TabHarness t;
  Stage stage(*t.page, 1100, 560);
  t.settle();
  EXPECT_EQ(t.view().reloadChip().label().get_text(), "RELOAD");
  localization.setLocale("de");
  t.settle();
  EXPECT_EQ(t.view().reloadChip().label().get_text(), "NEU LADEN");
  EXPECT_EQ(t.view().openBrowserChip().label().get_text(), "IM BROWSER ÖFFNEN");
  EXPECT_EQ(t.view().openLabChip().label().get_text(), "TELEMETRIE-LABOR ÖFFNEN");
  EXPECT_EQ(t.view().titleText().rfind("DSU-BEWEGUNGSTELEMETRIE-LABOR", 0), 0u) << t.view().titleText();
  // What the tab gets in the smallest window (beside the rail): the buttons keep their words.
  stage.window.set_size_request(620, 400);
  stage.window.resize(620, 400);
  stage.layout();
  EXPECT_LE(t.page->get_allocated_width(), 620);
  for (HardwareTelemetryChip* chip : {&t.view().reloadChip(), &t.view().openBrowserChip()}) {
    EXPECT_FALSE(chip->label().get_layout()->is_ellipsized()) << chip->label().get_text();
    EXPECT_GE(chip->label().get_allocated_width(), chip->label().get_layout()->get_logical_extents().get_width() / PANGO_SCALE)
        << chip->label().get_text();
  }
  // The title and every endpoint chip are whole, in the smallest window and in wide ones (the
  // page beside the rail at 800, 1280 and 1920 pixels): the chips take lines of their own.
  ASSERT_FALSE(t.view().endpointChips().empty());
  for (int width : {620, 1100, 1740}) {
    SCOPED_TRACE(width);
    stage.window.set_size_request(width, 400);
    stage.window.resize(width, 400);
    stage.layout();
    EXPECT_FALSE(t.view().title().get_layout()->is_ellipsized()) << t.view().titleText();
    for (auto* chip : t.view().endpointChips()) {
      int minimum = 0, natural = 0;
      chip->get_preferred_width(minimum, natural);
      EXPECT_GE(chip->get_allocated_width(), natural) << "the chip is narrowed: " << chip->label.get_text();
      // Inside every ancestor's box (a scrolled row's view cuts what lies beyond it).
      int x = 0, y = 0;
      ASSERT_TRUE(chip->translate_coordinates(*t.page, 0, 0, x, y));
      for (Gtk::Widget* w = chip->get_parent(); w != nullptr && w != t.page.get(); w = w->get_parent()) {
        int ax = 0, ay = 0;
        ASSERT_TRUE(w->translate_coordinates(*t.page, 0, 0, ax, ay));
        EXPECT_LE(x + chip->get_allocated_width(), ax + w->get_allocated_width())
            << "the chip is cut: " << chip->label.get_text();
      }
    }
  }
}

// A player joining brings its own chips and leaves the others as they are (the same widgets, in
// the state's order); a theme switch builds every chip anew in the new colours, and the replaced
// ones are destroyed.
TEST(TelemetryLabTabPage, AJoiningPlayerBuildsOnlyItsOwnChipsAndAThemeSwitchBuildsThemAll) {
  TabHarness t;
  Stage stage(*t.page, 1500, 560);
  t.settle();
  for (int i = 0; i < 2; ++i) t.lab.room.room->simulateFriendJoinOrReconnect();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.view().endpointChips().size() >= 3; }));
  t.settle();
  std::map<std::string, EndpointChip*> before;
  for (auto* chip : t.view().endpointChips()) before[chip->endpoint.id] = chip;

  t.lab.room.room->simulateFriendJoinOrReconnect();  // player 3
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.view().endpointChips().size() > before.size(); }));
  t.settle();
  const std::vector<EndpointChip*> after = t.view().endpointChips();
  const auto& endpoints = t.cubit->state().endpoints;
  ASSERT_EQ(after.size(), endpoints.size());
  int built = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]->endpoint, endpoints[i]) << "chip " << i << " is out of the state's order";
    const auto old = before.find(after[i]->endpoint.id);
    if (old == before.end()) {
      ++built;
    } else {
      EXPECT_EQ(after[i], old->second) << after[i]->endpoint.id << " was built again for another player's join";
    }
  }
  EXPECT_EQ(built, static_cast<int>(after.size() - before.size()));

  int oldChipsGone = 0;
  for (auto* chip : after) testing_support::countWhenGone(*chip, oldChipsGone);
  {
    const AppTheme shown = ThemeController::instance().theme();
    testing_support::ThemeScope other(shown.isDarkMode() ? AppTheme::makeLight(false, shown.density)
                                                         : AppTheme::makeDark(false, shown.density));
    t.settle();
    EXPECT_EQ(oldChipsGone, static_cast<int>(after.size())) << "a chip kept the old theme's colours";
    EXPECT_EQ(t.view().endpointChips().size(), after.size());
  }
  t.settle();
}

// Eight players bring eighteen endpoints: their chips stay in an area of at most two and a half
// lines that scrolls, and the page asks for no more height than with a single chip, so the window
// need not grow. A player's relay and the desktop port it relays through share their address and
// slot; only the chip picked shows selected.
TEST(TelemetryLabTabPage, ManyEndpointsScrollInABoundedAreaWithOneChipSelected) {
  TabHarness t;
  Stage stage(*t.page, 620, 400);
  t.settle();
  auto leastHeight = [&] {
    stage.layout();
    int minimum = 0, natural = 0;
    t.page->get_preferred_height_for_width(620, minimum, natural);
    return minimum;
  };
  ASSERT_EQ(t.view().endpointChips().size(), 1u);
  const int withOneChip = leastHeight();
  for (int i = 0; i < 8; ++i) t.lab.room.room->simulateFriendJoinOrReconnect();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return t.view().endpointChips().size() >= 10; }));
  t.settle();
  EXPECT_EQ(leastHeight(), withOneChip) << t.view().endpointChips().size() << " chips";
  auto* scroller = wt::named<Gtk::ScrolledWindow>(*t.page, "telemetry-lab-endpoint-scroller");
  ASSERT_NE(scroller, nullptr);
  const int line = t.view().endpointChips().front()->get_allocated_height();
  EXPECT_LE(scroller->get_allocated_height(), 3 * line + 12) << "the chip area is bounded";
  EXPECT_GT(scroller->get_vadjustment()->get_upper(), scroller->get_vadjustment()->get_page_size())
      << "the chips beyond it are reached by scrolling";

  auto chipOf = [&](const std::string& id) -> EndpointChip* {
    for (auto* chip : t.view().endpointChips()) {
      if (chip->endpoint.id == id) return chip;
    }
    return nullptr;
  };
  auto selectedIds = [&] {
    std::vector<std::string> ids;
    for (auto* chip : t.view().endpointChips()) {
      if (chip->selected) ids.push_back(chip->endpoint.id);
    }
    return ids;
  };
  const std::string portA = "desktop-relay-" + std::to_string(t.lab.room.base);
  ASSERT_NE(chipOf("player-relay-1"), nullptr);
  ASSERT_NE(chipOf(portA), nullptr);
  ASSERT_EQ(chipOf("player-relay-1")->endpoint.port, chipOf(portA)->endpoint.port) << "the case this is about";
  for (const std::string& picked : {std::string("player-relay-1"), portA}) {
    SCOPED_TRACE(picked);
    stage.layout();
    click(*chipOf(picked));
    t.settle();
    EXPECT_EQ(selectedIds(), std::vector<std::string>{picked});
  }
}

TEST(TelemetryLabTabPage, IsThePageOfItsRoute) {
  room_test::RoomHarness room;
  ServiceRegistry registry;
  registry.registerSingleton<PairingRoomService>(
      std::shared_ptr<PairingRoomService>(room.room.get(), [](PairingRoomService*) {}));
  auto routes = std::make_shared<RouteTable>();
  registry.registerSingleton<RouteTable>(routes);
  registerTelemetryLab(registry, ShellEnvironment{}, /*preferredPort=*/0);
  {
    AppRouter router(routes, "/telemetry-lab");
    Stage stage(router.widget(), 1100, 560);
    auto* page = dynamic_cast<TelemetryLabTabPage*>(wt::shownChild(router.widget()));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(TabView{*page}.statusDotIsGreen());
    EXPECT_NE(TabView{*page}.titleText().find(std::to_string(registry.get<DsuTelemetryLabService>()->port())),
              std::string::npos);
  }
  registry.reset();
}

}  // namespace
}  // namespace kestrune
