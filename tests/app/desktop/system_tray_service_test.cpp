/*
 * Tests the tray menu and its actions, the matching of menu bar shortcuts and the choice of a
 * platform branch. The tray service runs against fake tray and window plugins on one messenger, so
 * a click goes in as a host event and comes out as callbacks and recorded window calls. The
 * service has to be initialised before its updates or clicks mean anything, and the loop is
 * drained after each step. The shortcut tests need no service: one passes key values directly, the
 * other builds key events and needs a display.
 */
#include "app/features/desktop/system_tray_service.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "app/features/desktop/platform_menu_bar_scope.h"
#include "app/features/desktop/platform_switcher.h"
#include "tests/app/desktop/fake_desktop_plugins.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune::test {
namespace {

// Both fakes are declared before the service, so they are listening when it makes its first call
// and are still there when it is destroyed.
struct TrayFixture {
  explicit TrayFixture(std::string icon = "/icons/tray.png")
      : tray(std::make_shared<AppSystemTrayServiceImpl>(std::make_shared<SystemTrayPlugin>(&messenger),
                                                        std::make_shared<WindowManagerPlugin>(&messenger), icon,
                                                        [this] { ++exits; })) {}

  // Setting the icon and then the menu takes more than one round trip, hence the second drain.
  void initialize(SystemTrayCallbacks callbacks = {}) {
    tray->initialize(std::move(callbacks));
    testing::DrainMainLoop();
    testing::DrainMainLoop();
  }

  engine::EngineMessenger messenger;
  FakeTrayPlugin host{messenger};
  FakeWindowPlugin window{messenger};
  int exits = 0;
  std::shared_ptr<AppSystemTrayServiceImpl> tray;
};

// The whole menu with no pad connected, in order, with separators written the way the fake records
// them.
const std::vector<std::string> kIdleMenu = {"Kestrune", "Status: Standby", "---", "Show Window", "Hide Window",
                                            "Refresh Pairing QR Code", "Settings", "---", "Quit Kestrune"};

TEST(SystemTrayServiceTest, MenuShowsThePadCountAndIsRebuiltOnlyWhenItChanges) {
  TrayFixture f;
  f.initialize();
  ASSERT_TRUE(f.tray->isInitialized());
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"setIcon", "setContextMenu"}));
  ASSERT_EQ(f.host.menus.size(), 1u);
  EXPECT_EQ(f.host.menus[0], kIdleMenu);

  // From a start of 0, the first 0 changes nothing, 3 rebuilds, the repeated 3 does not, and 1 and
  // 0 rebuild again. That is three rebuilds on top of the first menu, four in all.
  for (int count : {0, 3, 3, 1, 0}) {
    f.tray->updateConnectedPlayers(count);
    testing::DrainMainLoop();
  }
  ASSERT_EQ(f.host.menus.size(), 4u) << "0 and a repeated 3 rebuild nothing";
  EXPECT_EQ(f.host.menus[1][1], "Status: 3 Pads Active");
  EXPECT_EQ(f.host.menus[2][1], "Status: 1 Pad Active");
  EXPECT_EQ(f.host.menus[3], kIdleMenu);

  f.initialize();
  // One icon call and four menus make five; a second start that was not ignored would add to them.
  EXPECT_EQ(f.host.calls.size(), 5u) << "initialised once per process";
}

TEST(SystemTrayServiceTest, MenuItemsRunTheirActions) {
  TrayFixture f;
  std::vector<std::string> ran;
  f.initialize({.onOpenSettings = [&] { ran.push_back("settings"); },
                .onQuit = [&] { ran.push_back("quit"); },
                .onRefreshQr = [&] { ran.push_back("refresh"); },
                .onShowWindow = [&] { ran.push_back("shown"); }});
  struct Case {
    const char* key;
    std::vector<std::string> callbacks;
    std::vector<std::string> windowCalls;
  };
  // Opening the settings also shows and focuses the window, but does not run the callback for
  // showing it. Quitting with a callback leaves the window alone, and the keys of the two text
  // rows do nothing, just like an unknown key.
  const std::vector<Case> cases = {
      {"show_window", {"shown"}, {"show", "focus"}},
      {"hide_window", {}, {"hide"}},
      {"refresh_qr", {"refresh"}, {}},
      {"settings", {"settings"}, {"show", "focus"}},
      {"quit", {"quit"}, {}},
      {"header", {}, {}},
      {"status", {}, {}},
      {"something else", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ran.clear();
    // Both logs are emptied before each click, so calls from initialising or from the previous
    // case do not count.
    f.window.calls.clear();
    f.host.click(c.key);
    testing::DrainMainLoop();
    EXPECT_EQ(ran, c.callbacks);
    EXPECT_EQ(f.window.calls, c.windowCalls);
  }
  // The quit case above had a callback, and that takes the place of the built-in exit.
  EXPECT_EQ(f.exits, 0);

  TrayFixture bare;
  bare.initialize();
  bare.host.click("quit");
  EXPECT_EQ(bare.exits, 1) << "quit without a callback still ends the program";
}

TEST(SystemTrayServiceTest, AFailedStartIgnoresUpdates) {
  LogCapture log("kestrune-app");
  TrayFixture broken;
  // The icon is the first thing set, so when it fails the start is abandoned before any menu is
  // sent.
  broken.host.failing["setIcon"] = true;
  broken.initialize();
  EXPECT_FALSE(broken.tray->isInitialized());
  EXPECT_EQ(log.countContaining("[SystemTrayService] Tray icon initialization fallback: tray-error"), 1u);
  // The count differs from 0 and would normally rebuild the menu, so the single recorded call
  // shows that the update was dropped.
  broken.tray->updateConnectedPlayers(2);
  testing::DrainMainLoop();
  EXPECT_EQ(broken.host.calls, (std::vector<std::string>{"setIcon"}));
}

TEST(MenuBarShortcutTest, EachShortcutNeedsExactlyItsModifiers) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift = GDK_SHIFT_MASK;
  const auto alt = GDK_MOD1_MASK;
  struct Case {
    const char* name;
    guint key;
    guint state;
    std::optional<MenuBarShortcut> expected;
  };
  // Caps Lock and Num Lock bits are ignored, and upper and lower case count as the same key, so
  // "R" with Ctrl and Caps Lock still matches. Shift, Alt and Super do count: adding one to Ctrl+R
  // gives no match, and Ctrl+T without Shift gives none either.
  const std::vector<Case> cases = {
      {"Ctrl+R", GDK_KEY_r, ctrl, MenuBarShortcut::refreshQr},
      {"Ctrl+R with Caps Lock", GDK_KEY_R, ctrl | GDK_LOCK_MASK, MenuBarShortcut::refreshQr},
      {"Ctrl+R with Num Lock", GDK_KEY_r, ctrl | GDK_MOD2_MASK, MenuBarShortcut::refreshQr},
      {"Ctrl+Shift+R", GDK_KEY_R, ctrl | shift, std::nullopt},
      {"Ctrl+Alt+R", GDK_KEY_r, ctrl | alt, std::nullopt},
      {"Ctrl+Super+R", GDK_KEY_r, ctrl | GDK_SUPER_MASK, std::nullopt},
      {"R alone", GDK_KEY_r, 0, std::nullopt},
      {"Ctrl+W", GDK_KEY_w, ctrl, MenuBarShortcut::closeWindow},
      {"Ctrl+Q", GDK_KEY_q, ctrl, MenuBarShortcut::quitApp},
      {"Ctrl+1", GDK_KEY_1, ctrl, MenuBarShortcut::goCockpit},
      {"Ctrl+2", GDK_KEY_2, ctrl, MenuBarShortcut::goStreamDeck},
      {"Ctrl+3", GDK_KEY_3, ctrl, MenuBarShortcut::goSettings},
      {"Ctrl+4", GDK_KEY_4, ctrl, std::nullopt},
      {"Ctrl+Shift+T", GDK_KEY_T, ctrl | shift, MenuBarShortcut::toggleAlwaysOnTop},
      {"Ctrl+T", GDK_KEY_t, ctrl, std::nullopt},
      {"Ctrl+Shift+Alt+T", GDK_KEY_T, ctrl | shift | alt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchMenuBarShortcut(c.key, static_cast<GdkModifierType>(c.state)), c.expected);
  }
}

// A shortcut is the same key under any layout: where the digits need Shift (AZERTY gives "&" for
// the key of 1) or the letters are not Latin (a Russian layout gives "й" for the key of Q).
TEST(MenuBarShortcutTest, KeysMatchByTheKeyUnderOtherLayouts) {
  // The keymap belongs to a display, so the test cannot run without one.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  // Finds the physical key that gives this value on the display's layout, taking the first if
  // there are several, or 0 if there is none. The key array is allocated by GDK and has to be
  // freed here.
  auto keycodeOf = [&](guint keyval) -> guint16 {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) || count == 0) return 0;
    const guint16 code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    return code;
  };
  struct Case {
    const char* name;
    guint keyOf;   // the key, named by what it gives on the display's own layout
    guint keyval;  // what the layout of the event gives for it
    guint8 group;
    guint state;
    std::optional<MenuBarShortcut> expected;
  };
  // In each case the key value is not the shortcut's own, so a match can only come from the
  // physical key. The modifiers still count: Shift or a missing Ctrl gives no match, and the key
  // of 4 has no shortcut on any layout.
  const std::vector<Case> cases = {
      {"Ctrl and the key of 1 on AZERTY", GDK_KEY_1, GDK_KEY_ampersand, 0, GDK_CONTROL_MASK, MenuBarShortcut::goCockpit},
      {"Ctrl and the key of 3 on AZERTY", GDK_KEY_3, GDK_KEY_quotedbl, 0, GDK_CONTROL_MASK, MenuBarShortcut::goSettings},
      {"Ctrl and the key of Q, Russian second", GDK_KEY_q, GDK_KEY_Cyrillic_shorti, 1, GDK_CONTROL_MASK,
       MenuBarShortcut::quitApp},
      {"Ctrl+Shift and the key of 1", GDK_KEY_1, GDK_KEY_exclam, 0, GDK_CONTROL_MASK | GDK_SHIFT_MASK, std::nullopt},
      {"the key of Q without Ctrl", GDK_KEY_q, GDK_KEY_Cyrillic_shorti, 1, 0, std::nullopt},
      {"Ctrl and the key of 4", GDK_KEY_4, GDK_KEY_apostrophe, 0, GDK_CONTROL_MASK, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.keyval = c.keyval;
    event.state = c.state;
    event.group = c.group;
    // The code comes from the running display and not from a constant, because it can differ
    // between keyboards.
    event.hardware_keycode = keycodeOf(c.keyOf);
    ASSERT_NE(event.hardware_keycode, 0) << "the display's layout has no such key";
    EXPECT_EQ(matchMenuBarShortcut(event), c.expected);
  }
}

// An empty function counts as a branch that is not there: the fallback then runs, and with both
// empty the result is no value. An empty list request likewise gives an empty list.
TEST(PlatformSwitcherTest, TakesTheLinuxBranchWhenThereIsOne) {
  std::function<int()> linux = [] { return 1; };
  std::function<int()> fallback = [] { return 2; };
  EXPECT_EQ(PlatformSwitcher::resolve<int>(linux, fallback), 1);
  EXPECT_EQ(PlatformSwitcher::resolve<int>({}, fallback), 2);
  EXPECT_EQ(PlatformSwitcher::resolve<int>({}, {}), std::nullopt);
  EXPECT_EQ(PlatformSwitcher::list<int>({}), std::vector<int>{});
}

}  // namespace
}  // namespace kestrune::test
