/*
 * Checks routing in three steps: where a gate sends a location, which route and number a location
 * matches, and what a live router then shows in a GTK window. The first two run from tables, so a
 * new rule is a new row. The router tests fill a shared route table with page builders and gate
 * sources before they build the router, then read the name of the shown widget. A route without a
 * builder shows a placeholder whose name carries the route's name.
 */
#include <gtest/gtest.h>

#include "app/core/router/app_router.h"
#include "app/core/views/console_chrome.h"
#include "tests/support/main_loop.h"
#include "tests/support/widget_tree.h"

namespace kestrune {
namespace {

TEST(RouterGateTest, RedirectsByLocationAndGate) {
  struct Case {
    const char* location;
    std::optional<bool> onboarded;  // none: no wizard registered
    bool authRegistered;
    bool signedIn;
    bool guest;
    std::optional<std::string> expected;
  };
  // Empty means no redirect, which differs from a redirect to "/".
  const std::optional<std::string> stay;
  // Some rows meet two rules and so fix their order: "/settings" with the wizard open and nobody
  // signed in goes to "/onboarding", not "/login".
  const Case cases[] = {
      // deep links land home, even during the first run
      {"kestrune://pair?status=initial", false, true, false, false, "/"},
      {"/pair/abc", false, true, false, false, "/"},
      {"/deeplinks", true, true, true, false, "/"},
      // no wizard registered: no gate at all
      {"/settings", std::nullopt, true, false, false, stay},
      {"/login", std::nullopt, false, false, false, stay},
      // first run
      {"/login", false, true, false, false, "/onboarding"},
      {"/settings", false, true, false, false, "/onboarding"},
      {"/", false, false, false, false, "/onboarding"},
      {"/onboarding", false, true, false, false, stay},
      // onboarded, no account, no guest
      {"/register", true, true, false, false, stay},
      {"/login", true, true, false, false, stay},
      {"/settings", true, true, false, false, "/login"},
      {"/onboarding", true, true, false, false, "/login"},
      // guest or signed in
      {"/login", true, true, false, true, "/"},
      {"/register", true, true, true, false, "/"},
      {"/onboarding", true, true, false, true, "/"},
      {"/stream-deck?slot=2", true, true, true, false, stay},
      // no account holder: only the wizard gate
      {"/onboarding", true, false, false, false, "/"},
      {"/settings", true, false, false, false, stay},
  };
  for (const Case& c : cases) {
    // Locations repeat across rows ("/settings" stands in four), so tell the failing row by its
    // expected value too.
    SCOPED_TRACE(c.location);
    // The values go in by position and the last three are plain bools, so swapping two of them
    // would still compile.
    RouterGate gate{c.onboarded, c.authRegistered, c.signedIn, c.guest};
    EXPECT_EQ(appRedirect(RouteLocation::parse(c.location), gate), c.expected);
  }
}

// The number must be a whole int with an optional sign: "3x" and the too large 99999999999 give
// none, yet the route still matches. Each route reads its own key, so "player" means nothing to
// the stream deck. Paths differ by case and by a trailing slash.
TEST(RouterMatchTest, ExactPathsAndLenientIntegers) {
  struct Case {
    const char* location;
    std::optional<AppRouteId> route;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"/", AppRouteId::home, std::nullopt},
      {"/?player=3", AppRouteId::home, 3},
      {"/?player=-2", AppRouteId::home, -2},
      {"/?player=+4", AppRouteId::home, 4},
      {"/?player=x", AppRouteId::home, std::nullopt},
      {"/?player=3x", AppRouteId::home, std::nullopt},
      {"/?player=99999999999", AppRouteId::home, std::nullopt},
      {"/stream-deck?slot=3", AppRouteId::streamDeck, 3},
      {"/stream-deck?slot=", AppRouteId::streamDeck, std::nullopt},
      {"/stream-deck?player=3", AppRouteId::streamDeck, std::nullopt},
      {"/layout-studio", AppRouteId::layoutStudio, std::nullopt},
      {"/telemetry-lab", AppRouteId::telemetryLab, std::nullopt},
      {"/settings", AppRouteId::settings, std::nullopt},
      {"/register", AppRouteId::registration, std::nullopt},
      {"/settings/", std::nullopt, std::nullopt},
      {"/Settings", std::nullopt, std::nullopt},
      {"/nowhere", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    RouteMatch match = matchRoute(RouteLocation::parse(c.location));
    // An unknown path has no route to read an id from; it becomes an empty optional, which equals
    // the row's empty one.
    EXPECT_EQ(match.route ? std::optional(match.route->id) : std::nullopt, c.route);
    EXPECT_EQ(match.value, c.value);
  }
  // What URI syntax calls the host, "pair", becomes the path here.
  EXPECT_EQ(RouteLocation::parse("kestrune://pair?status=initial").path, "/pair");
  EXPECT_EQ(RouteLocation::parse("").path, "/");
  EXPECT_EQ(RouteLocation::parse("/stream-deck?slot=3").toString(), "/stream-deck?slot=3");
}

class AppRouterTest : public ::testing::Test {};

// The name of the page the router shows.
std::string shownName(AppRouter& router) {
  // With no page shown the name is empty, so a comparison fails instead of crashing.
  Gtk::Widget* page = widget_tree::shownChild(router.widget());
  return page ? std::string(page->get_name()) : std::string();
}

TEST_F(AppRouterTest, EveryRouteShowsAPageAndUnknownPathsDoNotFail) {
  auto routes = std::make_shared<RouteTable>();
  std::optional<int> slotSeen;
  routes->setPage(AppRouteId::streamDeck, [&](const RouteMatch& match) -> Gtk::Widget* {
    slotSeen = match.value;
    auto* page = Gtk::make_managed<Gtk::Label>("deck");
    page->set_name("deck-page");
    return page;
  });
  AppRouter router(routes);
  Gtk::Window window;
  window.add(router.widget());
  window.show_all();

  for (const AppRouteInfo& info : kAppRoutes) {
    // This route has its own builder, so its page is not named as a placeholder.
    if (info.id == AppRouteId::streamDeck) continue;
    router.go(info.path);
    EXPECT_EQ(shownName(router), std::string("placeholder:") + info.name);
  }
  router.go("/stream-deck?slot=x");
  EXPECT_EQ(shownName(router), "deck-page");
  EXPECT_EQ(slotSeen, std::nullopt);
  // Only the query differs from the last location; slotSeen turns to 3 only if the builder runs
  // again.
  router.go("/stream-deck?slot=3");
  EXPECT_EQ(slotSeen, 3) << "a new query is a new page";

  router.go("/no/such/page");
  EXPECT_EQ(shownName(router), "placeholder:unknown");
  // A Gtk::Stack animates a page change only while mapped, so without this wait the cross-fade
  // below would not take place.
  testing::RunMainLoopUntil([&] { return router.widget().get_mapped(); });
  testing::DrainMainLoop();
  // old pages leave once the cross-fade is over, and are gone for good: a page left behind must
  // not keep following its holders
  int pagesGone = 0;
  router.go("/settings");
  // A weak reference does not keep the page alive. It has to be set while the page is still shown,
  // before the next go().
  g_object_weak_ref(G_OBJECT(widget_tree::shownChild(router.widget())->gobj()),
                    [](gpointer gone, GObject*) { ++*static_cast<int*>(gone); }, &pagesGone);
  router.go("/");
  ASSERT_TRUE(testing::RunMainLoopUntil(
      [&] { return static_cast<Gtk::Stack&>(router.widget()).get_children().size() == 1; }));
  // The child count proves the page left the stack; this proves nothing else still holds it.
  EXPECT_EQ(pagesGone, 1);
}

// A mistyped location says nothing is there and offers the way home, which takes the user to "/".
TEST_F(AppRouterTest, AnUnknownLocationOffersTheWayHome) {
  auto routes = std::make_shared<RouteTable>();
  routes->setPage(AppRouteId::home, [](const RouteMatch&) -> Gtk::Widget* {
    auto* page = Gtk::make_managed<Gtk::Label>("home");
    page->set_name("home-page");
    return page;
  });
  AppRouter router(routes, "/layout-studi");
  Gtk::Window window;
  window.add(router.widget());
  window.show_all();
  EXPECT_EQ(shownName(router), "placeholder:unknown");
  auto* home = dynamic_cast<Gtk::Container*>(widget_tree::shownChild(router.widget()));
  ASSERT_NE(home, nullptr);
  Gtk::Widget* way = widget_tree::named(*home, "placeholder-go-home");
  ASSERT_NE(way, nullptr) << "no way home on the page";
  // The window has no system title bar: this page brings the window's buttons too.
  auto* header = widget_tree::named(*home, "placeholder-header");
  ASSERT_NE(header, nullptr) << "no title bar";
  EXPECT_NE(widget_tree::first<HardwareWindowControls>(*header), nullptr) << "no window buttons";
  // is_focus() asks for the focus widget within its own window, so the window need not be the
  // active one.
  testing::RunMainLoopUntil([&] { return way->is_focus(); }, 2000);
  EXPECT_TRUE(way->is_focus()) << "Enter takes it at once";
  // Enter on the focused button, as the window hands it the key.
  GdkEvent* enter = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
  enter->key.window = GDK_WINDOW(g_object_ref(way->get_window()->gobj()));
  enter->key.keyval = GDK_KEY_Return;
  gtk_widget_event(GTK_WIDGET(way->gobj()), enter);
  gdk_event_free(enter);
  // A GTK button activated by key emits its click after a short delay, hence the wait.
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return shownName(router) == "home-page"; })) << shownName(router);
}

TEST_F(AppRouterTest, GateChangesMoveTheUserAtOnce) {
  auto routes = std::make_shared<RouteTable>();
  RouterGate current{false, true, false, false};
  // Captured by reference: a change to current has no effect until notifyGateChanged() makes the
  // router ask again. The source is added first because the router applies the gate as it is
  // built.
  routes->addGateSource([&](RouterGate& gate) { gate = current; });
  AppRouter router(routes, "/settings");
  EXPECT_EQ(shownName(router), "placeholder:OnboardingRoute");

  current.onboardingCompleted = true;  // the wizard is done, no account yet
  routes->notifyGateChanged();
  // The user stands on "/onboarding" by now, not on the "/settings" first asked for, and a
  // finished wizard leads from there to the login.
  EXPECT_EQ(shownName(router), "placeholder:LoginRoute");

  current.guest = true;
  routes->notifyGateChanged();
  EXPECT_EQ(shownName(router), "placeholder:AppRoute");

  // Leaves home first, so that the deep link has to bring the user back.
  router.go("/settings");
  router.go("kestrune://pair?status=initial");
  EXPECT_EQ(shownName(router), "placeholder:AppRoute");
}

}  // namespace
}  // namespace kestrune
