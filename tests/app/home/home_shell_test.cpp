// The console shell around the tab pages: one frame while the tab changes, the rail, the chips,
// and the toasts and appearance alignment of the notification scope, over a real room.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>

#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/router/app_router.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/views/custom_navigation.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/features/home/command_center_view.h"
#include "app/features/home/home_page.h"
#include "app/core/theme/text_language.h"
#include "core/src/localization/app_localization.h"
#include "tests/app/helpers/live_source_localization.h"
#include "tests/app/helpers/desktop_drivers.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/translation_tables.h"
#include "tests/app/home/home_test_support.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/app/shell/window_shot.h"
#include "tests/support/main_loop.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

using namespace room_test;

using home_test::FixedAccount;
using home_test::MemoryAppearance;

class HomeShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room = std::make_shared<PairingRoomCubit>(std::shared_ptr<PairingRoomService>(h.room.get(), [](auto*) {}));
    room->initializeRoom();
    getIt().registerSingleton<SnackbarService>(snackbars);
    routes->setShell([this]() -> ConsoleShellFrame* {
      HomePageServices services;
      services.home = home;
      services.room = room;
      services.secondScreen = secondScreen;
      services.appearance = appearance;
      services.account = account;
      services.navigate = [this](const std::string& location) { router->go(location); };
      ++shellsBuilt;
      return Gtk::make_managed<HomePage>(std::move(services));
    });
    for (const AppRouteInfo& info : kAppRoutes) {
      routes->setPage(info.id, [](const RouteMatch& match) -> Gtk::Widget* {
        auto* page = Gtk::make_managed<Gtk::Label>(match.location.toString());
        page->set_name(std::string("page:") + match.route->name);
        return page;
      });
    }
  }
  void open(const std::string& location = "/") {
    router = std::make_unique<AppRouter>(routes, location);
    window.get_style_context()->add_class("kit-window");
    window.set_default_size(1080, 680);
    overlay.add(router->widget());
    window.add(overlay);
    toasts = std::make_unique<CustomTopSnackbarHost>(*snackbars, overlay);
    window.show_all();
    settle();
  }
  void TearDown() override {
    test::parkPointer();
    toasts.reset();
    getIt().reset();
    room->close();
  }
  // The window has taken in what the test did: the X server's events are in and a frame is drawn.
  static void settle() { ASSERT_TRUE(test::waitForUiToCatchUp()); }
  // The console shell while the router shows it, else null.
  HomePage* frame() { return dynamic_cast<HomePage*>(widget_tree::shownChild(router->widget())); }
  HomePage& shell() { return *frame(); }
  // The routed pages the shell holds (this test's pages are labels named "page:<route>").
  std::vector<Gtk::Label*> pagesInShell() {
    return widget_tree::all<Gtk::Label>(shell(), [](Gtk::Label& l) { return std::string(l.get_name()).rfind("page:", 0) == 0; });
  }
  // The rail's tab drawn as chosen (its styled box carries "selected").
  std::optional<ConsoleHubTab> highlightedTab() {
    for (ConsoleHubTab tab : kConsoleHubTabs) {
      auto* item = widget_tree::named(shell(), std::string("hub_tab_") + consoleHubTabName(tab));
      auto* box = item ? widget_tree::withClass(*item, "kit-navigation-item") : nullptr;
      if (box && box->get_style_context()->has_class("selected")) return tab;
    }
    return std::nullopt;
  }
  // A tap on the rail's tab.
  void selectTab(ConsoleHubTab tab) {
    testing_support::click(*widget_tree::named(shell(), std::string("hub_tab_") + consoleHubTabName(tab)));
  }
  Gtk::Widget& header() { return *widget_tree::named(shell(), "home_header_bar"); }
  // The title bar's status chips' labels, left to right; the output chip is the last.
  std::vector<std::string> chipLabels() {
    std::vector<std::string> labels;
    for (auto* chip : widget_tree::all<HardwareTelemetryChip>(header())) labels.push_back(chip->label().get_text());
    return labels;
  }
  HardwareTelemetryChip* outputChip() {
    auto chips = widget_tree::all<HardwareTelemetryChip>(header());
    return chips.empty() ? nullptr : chips.back();
  }
  std::vector<std::string> toastTexts() const {
    std::vector<std::string> texts;
    for (const auto& item : toastList.items()) texts.push_back(item->title.value_or("") + ": " + item->message);
    return texts;
  }

  RoomHarness h;
  std::shared_ptr<PairingRoomCubit> room;
  std::shared_ptr<HomeCubit> home = std::make_shared<HomeCubit>();
  std::shared_ptr<SecondScreenCubit> secondScreen;
  std::shared_ptr<PlayerAppearanceStore> appearance;
  std::shared_ptr<AccountSession> account;
  // Toasts stay until the test moves this clock, however slow the machine is.
  ManualClock toastClock;
  std::shared_ptr<SnackbarService> snackbars =
      std::make_shared<SnackbarService>(std::make_shared<ManualTimerScheduler>(toastClock));
  testing::ToastWatch toastList{*snackbars};
  std::shared_ptr<RouteTable> routes = std::make_shared<RouteTable>();
  std::unique_ptr<AppRouter> router;
  Gtk::Window window;
  Gtk::Overlay overlay;
  std::unique_ptr<CustomTopSnackbarHost> toasts;
  int shellsBuilt = 0;
};

TEST_F(HomeShellTest, TheFrameStaysWhileOnlyTheTabPageChanges) {
  open("/");
  HomePage* first = frame();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(pagesInShell().size(), 1u);
  EXPECT_EQ(pagesInShell()[0]->get_name(), "page:AppRoute");
  EXPECT_EQ(highlightedTab(), ConsoleHubTab::launchpad);
  EXPECT_EQ(widget_tree::named<Gtk::Label>(shell(), "home_host_name")->get_text(), "test-host");
  testing::saveWindowShot(window, "home_shell");

  for (ConsoleHubTab tab : {ConsoleHubTab::layoutStudio, ConsoleHubTab::profiles, ConsoleHubTab::telemetryLab,
                            ConsoleHubTab::settings, ConsoleHubTab::launchpad}) {
    selectTab(tab);
    settle();
    SCOPED_TRACE(consoleHubTabName(tab));
    EXPECT_EQ(frame(), first) << "the same frame";
    // The routed page of the tab's location is the one page in the frame.
    ASSERT_EQ(pagesInShell().size(), 1u);
    EXPECT_EQ(pagesInShell()[0]->get_text(), consoleHubTabLocation(tab));
    EXPECT_EQ(highlightedTab(), tab);
    EXPECT_EQ(home->state().activeHubTab, tab);
  }
  EXPECT_EQ(shellsBuilt, 1);

  // a location of the shell that names no tab highlights the tab chosen last
  selectTab(ConsoleHubTab::profiles);
  router->go("/?player=2");
  settle();
  EXPECT_EQ(frame(), first);
  EXPECT_EQ(highlightedTab(), ConsoleHubTab::profiles);

  // leaving the shell drops the frame; coming back builds a new one
  router->go("/login");
  settle();
  EXPECT_EQ(frame(), nullptr);
  EXPECT_EQ(widget_tree::shownChild(router->widget())->get_name(), "page:LoginRoute");
  router->go("/settings");
  settle();
  ASSERT_NE(frame(), nullptr);
  EXPECT_EQ(shellsBuilt, 2);
  EXPECT_EQ(highlightedTab(), ConsoleHubTab::settings);
}

// The window may shrink to 800 × 520: the shell with the command center fits.
TEST_F(HomeShellTest, TheShellWithTheCommandCenterFitsTheNarrowestWindow) {
  secondScreen = std::make_shared<SecondScreenCubit>(std::shared_ptr<SecondScreenService>(&h.secondScreen, [](auto*) {}));
  routes->setPage(AppRouteId::home, [this](const RouteMatch&) -> Gtk::Widget* {
    return Gtk::make_managed<CommandCenterView>(room, nullptr, std::shared_ptr<const Clock>(&h.clock, [](auto*) {}),
                                                std::shared_ptr<TimerScheduler>(&h.timers, [](auto*) {}), std::nullopt,
                                                CommandCenterActions{.openSecondScreen = [] {}});
  });
  open("/");
  int minimum = 0, natural = 0;
  shell().get_preferred_width(minimum, natural);
  int minHeight = 0, naturalHeight = 0;
  shell().get_preferred_height(minHeight, naturalHeight);
  std::printf("[ size ] shell minimum %d x %d\n", minimum, minHeight);
  EXPECT_LE(minimum, 800);
  EXPECT_LE(minHeight, 520);
  secondScreen->close();
}

TEST_F(HomeShellTest, TheOutputChipOpensTheNetworkSettings) {
  open("/stream-deck");
  home->selectSettingsCategory(SettingsCategory::diagnostics);
  settle();
  EXPECT_EQ(chipLabels(), std::vector<std::string>{room->state().outputModeSummary()})
      << "no second screen, no updater: the output chip alone";
  ASSERT_NE(outputChip(), nullptr);
  ASSERT_TRUE(test::clickWithPointer(test::screenCenter(*outputChip())));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::routeShows(router->widget(), "page:SettingsRoute"); }));
  EXPECT_EQ(home->state(), (HomeState{ConsoleHubTab::settings, SettingsCategory::networkDsu}));
  EXPECT_EQ(highlightedTab(), ConsoleHubTab::settings);
}

// A language or theme switch while the shell shows reaches the title bar and the rail at once,
// also while the settings tab (which rebuilds itself) is open.
TEST_F(HomeShellTest, TitleBarAndRailFollowALiveLanguageAndThemeSwitch) {
  secondScreen = std::make_shared<SecondScreenCubit>(std::shared_ptr<SecondScreenService>(&h.secondScreen, [](auto*) {}));
  test::LiveSourceLocalization live;
  AppLocalization& localization = live.localization;
  testing_support::ThemeScope dark(AppTheme{false, true, AppUiDensity::comfortable});
  open("/settings");
  auto railText = [&](const char* name) {
    std::string text;
    std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && text.empty()) text = l->get_text();
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) find(*child);
    };
    if (auto* item = findWidgetByName(shell(), name)) find(*item);
    return text;
  };
  EXPECT_EQ(railText("hub_tab_settings"), "Settings");
  localization.setLocale("de");
  settle();
  EXPECT_EQ(railText("hub_tab_settings"), "Einstellungen");
  EXPECT_EQ(railText("hub_tab_launchpad"), "Start");
  EXPECT_EQ(chipLabels().front(), "2. Bildschirm");

  auto* title = findWidgetByName(shell(), "home_title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(styleColor(*title), AppColors::dark().textPrimary);
  ThemeController::instance().setTheme(AppTheme{true, true, AppUiDensity::comfortable});
  settle();
  EXPECT_EQ(styleColor(*title), AppColors::light().textPrimary) << "the title follows the light theme";
  secondScreen->close();
}

TEST_F(HomeShellTest, SecondScreenChipFollowsTheSharedWindow) {
  secondScreen = std::make_shared<SecondScreenCubit>(std::shared_ptr<SecondScreenService>(&h.secondScreen, [](auto*) {}));
  open("/");
  EXPECT_EQ(chipLabels().front(), "2nd Screen");
  CapturableWindowInfo window;
  window.windowId = 42;
  window.windowTitle = "Emulator";
  window.width = 640;
  window.height = 480;
  secondScreen->selectWindow(window);
  settle();
  EXPECT_EQ(chipLabels().front(), "2nd Screen  Ready");
  secondScreen->close();
}

TEST_F(HomeShellTest, ToastsForPhonesAndTheirActions) {
  open("/");
  PhoneSimulator phone(0x3301);
  h.pair(phone);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !toastList.items().empty(); }));
  // A phone without a name or model of its own: "Player 1" as on its card, said once, and never
  // the wire's default name
  EXPECT_EQ(toastTexts().front(), "Device Connected: Player 1 connected to the room.");

  room->pushLayoutToPlayer(1, RemoteLayoutPreset::racingWheel);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return toastList.items().size() >= 2; }));
  EXPECT_EQ(toastTexts().front(), "Controller Layout Sent: Player #1 (P1): \"Racing Wheel\" layout applied.");
  settle();
  testing::saveWindowShot(window, "home_shell_toasts");
}

TEST_F(HomeShellTest, StartUpHandsTheStoredAppearanceToTheRoomUnlessSignedOut) {
  struct Case {
    const char* what;
    std::shared_ptr<AccountSession> account;
    bool kept;
  };
  // the room keeps names it was given, so the case that gives none comes first
  const std::vector<Case> cases = {
      {"signed out", std::make_shared<FixedAccount>(false, false), false},
      {"no accounts on this desktop", nullptr, true},
      {"a guest playing locally", std::make_shared<FixedAccount>(false, true), true},
      {"signed in", std::make_shared<FixedAccount>(true, false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<MemoryAppearance>();
    store->stored.displayName = "Deniz";
    store->stored.cardBackgroundId = "solar_flare";
    CrossDeviceNotificationScope scope(room, store, c.account);
    scope.start();
    settle();
    EXPECT_EQ(store->stored.displayName, "Deniz") << "the stored appearance is never lost";
    EXPECT_EQ(h.slot(1).playerName == std::optional<std::string>("Deniz"), c.kept) << h.slot(1).playerName.value_or("-");
  }
}

}  // namespace
}  // namespace kestrune
