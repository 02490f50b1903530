// The application composed as the host composes it (the root view with its overlay layers, the
// router, the title bars, the host's window manager plugin) in a real window that openbox manages
// on the test display. The pointer is the display's own (XTest): presses, moves and drags travel
// through the X server and the window manager as a user's do. Faults of the composition (a
// window manager's late move, a layer above the pages) exist only here, never in a page alone.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "app/app_entry.h"
#include "app/core/di/app_lifecycle.h"
#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/shell/app_root_view.h"
#include "app/shell/bootstrap.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/root_navigator.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"
#include "app/features/home/home_cubit.h"
#include "app/features/home/player_slot_dialog.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/second_screen/second_screen_config_dialog.h"
#include "app/core/second_screen/second_screen_cubit.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/settings/settings_presenter.h"
#include "app/features/stream_deck/stream_deck_tab_page.h"
#include "app/features/window/window_cubit.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_ui_density.h"
#include "engine/engine_messenger.h"
#include "engine/plugin_registry.h"
#include "linux/runner/plugins/plugin_support.h"
#include "tests/app/helpers/quick_deck_test_helpers.h"
#include "app/core/services/snackbar_service.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/stream_deck_view.h"
#include "tests/app/helpers/ui_waits.h"
#include "tests/desktop/desktop_process.h"
#include "tests/support/openbox_session.h"
#include "tests/support/main_loop.h"
#include "tests/support/stand_in_backend.h"
#include "tests/support/widget_tree.h"

// Last: X11's macros would clash with names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace kestrune::desktop_test {
namespace {

using A = app::NativeDeckActionType;

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Lets the X server and GTK catch up with what the test sent: round trips to the server and drawn
// frames until a round trip brings nothing new. The window manager is another program, so what
// depends on it is waited for with settleUntil.
void settle() { ASSERT_TRUE(kestrune::test::waitForUiToCatchUp()); }

bool settleUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (g_get_monotonic_time() < end) {
    if (done()) return true;
    settle();
  }
  return done();
}

using Openbox = kestrune::testing::OpenboxSession;

// The display's one pointer.
struct Pointer {
  int x = 0, y = 0;
  void moveTo(int tx, int ty) {
    x = tx;
    y = ty;
    XTestFakeMotionEvent(xDisplay(), -1, x, y, CurrentTime);
    XFlush(xDisplay());
    settle();
  }
  void glideTo(int tx, int ty) {
    const int fromX = x, fromY = y;
    for (int step = 1; step <= 16; ++step) moveTo(fromX + (tx - fromX) * step / 16, fromY + (ty - fromY) * step / 16);
  }
  void button(bool down) {
    XTestFakeButtonEvent(xDisplay(), 1, down ? True : False, CurrentTime);
    XFlush(xDisplay());
    settle();
  }
  void click() {
    button(true);
    button(false);
  }
  // Two presses and releases of button 1 sent at once. The server stamps each event with its own
  // clock as it takes it, so a starved server can stamp the two presses further apart than the
  // double-click time, and GTK then gets two single clicks. While GTK's events show two presses and
  // no double press, the pair is sent again (two single clicks on the title bar's empty area do
  // nothing); fails when GTK never gets a double press, saying what it got.
  ::testing::AssertionResult doubleClick() {
    PressLog log;
    for (int attempt = 1; attempt <= 5; ++attempt) {
      const size_t before = log.presses();
      for (bool down : {true, false, true, false}) {
        XTestFakeButtonEvent(xDisplay(), 1, down ? True : False, CurrentTime);
        XFlush(xDisplay());
      }
      settleUntil([&] { return log.doubles() > 0 || log.presses() >= before + 2; });
      if (log.doubles() > 0) return ::testing::AssertionSuccess();
      if (log.presses() < before + 2) break;
    }
    return ::testing::AssertionFailure() << "GTK got no double press, only: " << log.seen();
  }

 private:
  // The presses of button 1 GDK hands to GTK while it lives (it stands in front of GTK's own event
  // handler and passes every event on).
  struct PressLog {
    std::vector<GdkEventType> types;
    PressLog() { gdk_event_handler_set(&PressLog::handle, this, nullptr); }
    ~PressLog() { gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(gtk_main_do_event), nullptr, nullptr); }
    PressLog(const PressLog&) = delete;
    PressLog& operator=(const PressLog&) = delete;
    static void handle(GdkEvent* event, gpointer self) {
      if ((event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) &&
          event->button.button == 1) {
        static_cast<PressLog*>(self)->types.push_back(event->type);
      }
      gtk_main_do_event(event);
    }
    size_t presses() const { return static_cast<size_t>(std::count(types.begin(), types.end(), GDK_BUTTON_PRESS)); }
    size_t doubles() const { return static_cast<size_t>(std::count(types.begin(), types.end(), GDK_2BUTTON_PRESS)); }
    std::string seen() const {
      std::string text;
      for (GdkEventType type : types) {
        text += type == GDK_BUTTON_PRESS ? "press " : type == GDK_2BUTTON_PRESS ? "double press " : "triple press ";
      }
      return text.empty() ? "nothing" : text;
    }
  };
};

// The display's keyboard (XTest): keys reach whichever window has the X input focus, as a user's do.
struct Keyboard {
  static void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(xDisplay(), XKeysymToKeycode(xDisplay(), sym), down ? True : False, CurrentTime);
    XFlush(xDisplay());
  }
  // Presses `sym` with the given modifiers held, as a chord, and lets GTK hear of it.
  static void chord(std::initializer_list<KeySym> modifiers, KeySym sym) {
    for (KeySym m : modifiers) key(m, true);
    key(sym, true);
    key(sym, false);
    for (KeySym m : modifiers) key(m, false);
    settle();
  }
  static void type(const std::string& text) {
    for (char c : text) {
      key(static_cast<KeySym>(c), true);
      key(static_cast<KeySym>(c), false);
    }
    settle();
  }
};

std::pair<int, int> onScreen(Gtk::Widget& widget, double fx = 0.5, double fy = 0.5) {
  auto* top = widget.get_toplevel();
  int x = 0, y = 0;
  widget.translate_coordinates(*top, static_cast<int>(widget.get_allocated_width() * fx),
                               static_cast<int>(widget.get_allocated_height() * fy), x, y);
  int ox = 0, oy = 0;
  top->get_window()->get_origin(ox, oy);
  return {ox + x, oy + y};
}

template <class T>
T* findFirst(Gtk::Widget& root) {
  if (auto* hit = dynamic_cast<T*>(&root)) return hit;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) {
      if (auto* hit = findFirst<T>(*child)) return hit;
    }
  }
  return nullptr;
}

// The host's part: the application object, its window whose box the application fills, the
// window manager plugin on the same messenger, and the application's entry point, with the store
// in `home`.
class ComposedApplication {
 public:
  explicit ComposedApplication(const Home& home) {
    const std::string& h = home.path();
    for (const char* name : kHomeVariables) {
      const char* value = std::getenv(name);
      savedHome_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    unsetenv("UI_TEST");
    application_ = gtk_application_new("io.kestrune.desktop.composed_test", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(application_), nullptr, nullptr);
    window_ = gtk_application_window_new(application_);
    g_object_ref_sink(window_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1080, 680);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer gone) { *static_cast<bool*>(gone) = true; }),
                     &windowDestroyed_);
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), container_);
    gtk_widget_show(container_);
    const char* bundle = g_getenv("KESTRUNE_BUNDLE_DIR");
    assets_ = std::string(bundle ? bundle : ".") + "/data/ui_assets";
    KestruneEngineContext context{};
    context.version = KESTRUNE_ENGINE_CONTEXT_VERSION;
    context.messenger = messenger_.get();
    context.argc = 0;
    context.argv = argv_;
    context.container = container_;
    context.assets_dir = assets_.c_str();
    started_ = kestrune_app_main(&context) == 0;
    if (started_) toasts_.emplace(getIt().get<SnackbarService>());
    kestrune_plugins::RegisterWindowManagerPlugin(
        std::make_shared<engine::PluginRegistrar>("KestruneWindowManagerPlugin", messenger_, container_, plugins_));
  }
  ~ComposedApplication() {
    toasts_.reset();
    resetBootstrap();
    plugins_->Close();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    kestrune::testing::DrainMainLoop();
    g_object_unref(application_);
    // The program's home goes with the test: nothing started later writes into it.
    for (const auto& [name, value] : savedHome_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

  bool started() const { return started_; }
  // The program's toasts, as its toast layer hears of them.
  const kestrune::testing::ToastWatch& toasts() const { return *toasts_; }
  // Whether the application has let its window go.
  bool windowGone() const { return windowDestroyed_; }
  Gtk::Window& window() { return *Glib::wrap(GTK_WINDOW(window_)); }
  // Shown, managed by the window manager and holding a widget of that name.
  Gtk::Widget* waitFor(const std::string& name) {
    Gtk::Widget* found = nullptr;
    settleUntil([&] {
      found = gtk_widget_get_mapped(window_) ? findWidgetByName(window(), name) : nullptr;
      return found && found->get_mapped();
    });
    return found;
  }
  std::pair<int, int> origin() {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
    return {x, y};
  }
  std::pair<int, int> size() { return {gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_)}; }
  // Waits until the window manager has placed the window and it stays put.
  std::pair<int, int> restingOrigin() {
    std::pair<int, int> last = origin();
    int still = 0;
    settleUntil([&] {
      const auto now = origin();
      still = now == last ? still + 1 : 0;
      last = now;
      return still >= 3;
    });
    return last;
  }

 private:
  std::shared_ptr<engine::EngineMessenger> messenger_ = std::make_shared<engine::EngineMessenger>();
  std::shared_ptr<engine::PluginRegistrar::Store> plugins_ = std::make_shared<engine::PluginRegistrar::Store>();
  const char* argv_[1] = {nullptr};
  std::string assets_;
  GtkApplication* application_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* container_ = nullptr;
  bool started_ = false;
  bool windowDestroyed_ = false;
  std::optional<kestrune::testing::ToastWatch> toasts_;
  static constexpr const char* kHomeVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> savedHome_;
};

TEST(ComposedWindow, TitleBarChipsAreClicksAndOnlyTheBarsEmptyAreaMovesTheWindow) {
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  // A returning user who has not signed in yet: the program opens on the sign-in page, whose title
  // bar carries the language and density chips.
  Home home(/*firstStart=*/true);
  home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  ComposedApplication app(home);
  ASSERT_TRUE(app.started());
  Gtk::Widget* bar = app.waitFor("auth_header");
  ASSERT_NE(bar, nullptr) << "no sign-in page";
  auto window = getIt().get<WindowCubit>();
  auto* localization = getIt().get<AppLocalization>().get();
  const auto home0 = app.restingOrigin();
  Pointer pointer;

  struct Chip {
    const char* name;
    std::function<std::string()> effect;
  };
  const std::vector<Chip> chips = {
      {"auth_density_chip", [&] { return std::to_string(static_cast<int>(window->state().uiDensity)); }},
  };
  auto clickChipTwice = [&](const Chip& chip) {
    SCOPED_TRACE(chip.name);
    for (int round = 1; round <= 2; ++round) {
      Gtk::Widget* widget = app.waitFor(chip.name);
      ASSERT_NE(widget, nullptr);
      const std::string before = chip.effect();
      auto [x, y] = onScreen(*widget);
      pointer.moveTo(x, y);
      pointer.click();
      EXPECT_TRUE(settleUntil([&] { return chip.effect() != before; })) << "click " << round << " was lost";
    }
    // The pointer wanders off with no button held: the window stays where it is.
    pointer.glideTo(pointer.x - 300, pointer.y + 200);
    EXPECT_EQ(app.restingOrigin(), home0) << "the window followed the pointer";
  };
  for (const Chip& chip : chips) clickChipTwice(chip);
  {
    // The language chip opens the list of languages; a row of it picks one.
    Gtk::Widget* chip = app.waitFor("auth_language_chip");
    ASSERT_NE(chip, nullptr);
    auto [cx, cy] = onScreen(*chip);
    pointer.moveTo(cx, cy);
    pointer.click();
    Gtk::Widget* row = app.waitFor("language_picker_de");
    ASSERT_NE(row, nullptr) << "the chip opened no list of languages";
    auto [x, y] = onScreen(*row);
    pointer.moveTo(x, y);
    pointer.click();
    EXPECT_TRUE(settleUntil([&] { return localization->currentLocale() == "de"; })) << "the list picked nothing";
    EXPECT_TRUE(settleUntil([&] { return app.waitFor("auth_header") != nullptr; }));
  }

  // A press on the bar's empty area, dragged, moves the window with the pointer.
  bar = app.waitFor("auth_header");
  ASSERT_NE(bar, nullptr);
  auto [bx, by] = onScreen(*bar, 0.45, 0.5);
  pointer.moveTo(bx, by);
  pointer.button(true);
  pointer.glideTo(bx + 90, by + 60);
  EXPECT_TRUE(settleUntil([&] { return app.origin() != home0; })) << "the bar did not move the window";
  pointer.button(false);
  const auto moved = app.restingOrigin();
  EXPECT_NEAR(moved.first - home0.first, 90, 3);
  EXPECT_NEAR(moved.second - home0.second, 60, 3);

  // A double click on it maximises, another restores; the next chip click moves nothing.
  const auto normalSize = app.size();
  pointer.moveTo(bx + 90, by + 60);
  ASSERT_TRUE(pointer.doubleClick());
  ASSERT_TRUE(settleUntil([&] { return window->state().isMaximized; })) << "a double click did not maximise";
  bar = app.waitFor("auth_header");
  ASSERT_NE(bar, nullptr);
  auto [mx, my] = onScreen(*bar, 0.45, 0.5);
  pointer.moveTo(mx, my);
  ASSERT_TRUE(pointer.doubleClick());
  ASSERT_TRUE(settleUntil([&] { return !window->state().isMaximized; })) << "a double click did not restore";
  const auto restored = app.restingOrigin();
  EXPECT_EQ(restored, moved);
  EXPECT_EQ(app.size(), normalSize);
  Gtk::Widget* chip = app.waitFor("auth_density_chip");
  ASSERT_NE(chip, nullptr);
  auto [cx, cy] = onScreen(*chip);
  pointer.moveTo(cx, cy);
  pointer.click();
  pointer.glideTo(cx - 400, cy + 300);
  EXPECT_EQ(app.restingOrigin(), restored) << "the click after a restore moved the window";
  EXPECT_FALSE(window->state().isMaximized);
}

TEST(ComposedWindow, QuickDeckDropsLandUnderTheRootViewsLayers) {
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  Home home;  // a returning guest: the program opens on the home page
  home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", 1500.0}, {"windowHeight", 860.0},
                                   {"isMaximized", false}});
  ComposedApplication app(home);
  ASSERT_TRUE(app.started());
  ASSERT_NE(app.waitFor("home_header_bar"), nullptr) << "no home page";
  RootNavigator::go("/stream-deck");
  ASSERT_NE(app.waitFor("stream_deck_tab"), nullptr);
  app.restingOrigin();
  auto room = getIt().get<PairingRoomCubit>();
  auto* tab = findFirst<StreamDeckTabPage>(app.window());
  ASSERT_NE(tab, nullptr);
  const test::DeckView view{*tab};
  const test::DeckView* page = &view;
  Pointer pointer;
  auto drag = [&](Gtk::Widget& from, Gtk::Widget& to) {
    auto [fx, fy] = onScreen(from);
    auto [tx, ty] = onScreen(to);
    pointer.moveTo(fx, fy);
    pointer.button(true);
    pointer.glideTo(fx + 12, fy + 12);  // past the drag threshold
    pointer.glideTo(tx, ty);
    pointer.moveTo(tx + 1, ty);
    pointer.button(false);
  };

  ASSERT_GE(room->state().deckButtons.size(), 4u);
  const A action = room->state().deckButtons.at(1).actionType == A::volumeMute ? A::takeScreenshot : A::volumeMute;
  ASSERT_TRUE(page->libraryRowOf(action) && page->tileOf(1));
  drag(*page->libraryRowOf(action), *page->tileOf(1));
  EXPECT_TRUE(settleUntil([&] { return room->state().deckButtons.at(1).actionType == action; }))
      << "the library row was not dropped on the tile";

  ASSERT_TRUE(settleUntil([&] { return page->tileOf(0) && page->tileOf(3); }));
  const auto before = test::actionsOf(room->state().deckButtons);
  drag(*page->tileOf(0), *page->tileOf(3));
  auto swapped = before;
  std::swap(swapped[0], swapped[3]);
  EXPECT_TRUE(settleUntil([&] { return test::actionsOf(room->state().deckButtons) == swapped; }))
      << "the tiles were not swapped";
}

// The size in pixels a label's text is drawn at.
double textPixelSize(Gtk::Label& label) {
  const Pango::FontDescription font = label.get_layout()->get_context()->get_font_description();
  return double(font.get_size()) / PANGO_SCALE * (font.get_size_is_absolute() ? 1.0 : 96.0 / 72.0);
}

// Every shown label under `root` drawn below 11 px, as "'text' 9.5 px"; returns how many shown
// labels with text it looked at.
int collectSmallTexts(Gtk::Widget& root, const std::string& where, std::vector<std::string>& out) {
  if (!root.get_mapped()) return 0;
  int seen = 0;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && !label->get_text().empty()) {
    ++seen;
    const double size = textPixelSize(*label);
    if (size < 11.0 - 1e-6) out.push_back(where + ": '" + label->get_text() + "' " + std::to_string(size) + " px");
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (auto* child : container->get_children()) seen += collectSmallTexts(*child, where, out);
  }
  return seen;
}

// Whether the settings page shows `category`'s section, once the shell has chosen it: its heading
// names the section (the profile section has no rows of its own to look for).
::testing::AssertionResult settingsShows(ComposedApplication& app, SettingsCategory category) {
  const std::string want = settingsSectionHeading(category);
  std::string shown = "(no heading)";
  const bool done = settleUntil([&] {
    auto* heading = dynamic_cast<Gtk::Label*>(findWidgetByName(app.window(), "settings_section_heading"));
    if (heading && heading->get_mapped()) shown = heading->get_text();
    return shown == want;
  });
  if (done) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "settings show \"" << shown << "\", not \"" << want << "\"";
}

// The smallest density at the smallest window: every text of the main screens, their title bars,
// the rail, the theme studio, the setup wizard and the sign-in page reads at 11 px or more.
TEST(ComposedWindow, EveryTextOfTheMainScreensReadsAtElevenPixelsInCompactAtTheSmallestWindow) {
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  std::vector<std::string> small;
  // A store in compact density at 800 × 520 whose user is `at` one of the three starts.
  enum class Start { returningGuest, firstStart, signedOut };
  using Look = std::function<void(const std::string&, const std::string&)>;
  auto visit = [&](Start at, const std::string& firstPage,
                   const std::function<void(ComposedApplication&, const Look&)>& walk) {
    Home home(/*firstStart=*/at != Start::returningGuest);
    if (at == Start::signedOut) home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
    home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", 800.0}, {"windowHeight", 520.0},
                                     {"isMaximized", false}});
    ComposedApplication app(home);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.waitFor(firstPage), nullptr) << "no " << firstPage;
    ASSERT_TRUE(settleUntil([&] { return app.size() == std::pair{800, 520}; }))
        << app.size().first << " x " << app.size().second;
    ASSERT_TRUE(settleUntil([] { return ThemeController::instance().theme().density == AppUiDensity::compact; }))
        << "the style sheet is at the " << densityName(ThemeController::instance().theme().density)
        << " density, not at the saved compact one";
    walk(app, [&](const std::string& where, const std::string& shows) {
      ASSERT_NE(app.waitFor(shows), nullptr) << where << " does not show " << shows;
      settle();
      EXPECT_GT(collectSmallTexts(app.window(), where, small), 10) << where << " shows hardly any text";
    });
  };

  visit(Start::returningGuest, "home_header_bar", [](ComposedApplication& app, const Look& look) {
    for (const auto& [location, shows] : std::vector<std::pair<std::string, std::string>>{
             {"/", "command_center"},
             {"/layout-studio", "layout_studio_page"},
             {"/stream-deck", "stream_deck_tab"},
             {"/telemetry-lab", "telemetry-lab-tab"}}) {
      RootNavigator::go(location);
      look(location, shows);
    }
    RootNavigator::go("/settings");
    auto homeCubit = getIt().get<HomeCubit>();
    for (int category = 0; category <= static_cast<int>(SettingsCategory::systemOnboarding); ++category) {
      homeCubit->selectSettingsCategory(static_cast<SettingsCategory>(category));
      ASSERT_TRUE(settingsShows(app, static_cast<SettingsCategory>(category)));
      look("/settings category " + std::to_string(category), "settings_section_heading");
    }
    RootNavigator::go("/layout-studio");
    look("/layout-studio", "layout_studio_page");
    ASSERT_NE(showCockpitThemeStudio(1), nullptr);
    look("theme studio", "cockpit_theme_studio");
    RootNavigator::dialogs()->close();
    ASSERT_TRUE(settleUntil([] { return !RootNavigator::dialogs()->isShowing(); }));
  });
  visit(Start::firstStart, "onboarding_page", [](ComposedApplication&, const Look& look) { look("setup wizard", "onboarding_page"); });
  visit(Start::signedOut, "auth_header", [](ComposedApplication&, const Look& look) { look("sign-in page", "auth_header"); });

  std::string list;
  for (const auto& line : small) list += "\n  " + line;
  EXPECT_TRUE(small.empty()) << small.size() << " texts below 11 px:" << list;
}

// The largest density in the smallest window, with eight players in the room: every main screen
// fits 800 × 520, so none of them makes the window wider or taller than the user left it (the
// lab's eighteen endpoint chips no more than the home's eight cards).
TEST(ComposedWindow, EveryMainScreenFitsTheSmallestWindowInHandheldDensity) {
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  Home home;
  home.writeRecord("WindowCubit", {{"uiDensity", "compact"}, {"windowWidth", 800.0}, {"windowHeight", 520.0},
                                   {"isMaximized", false}});
  ComposedApplication app(home);
  ASSERT_TRUE(app.started());
  ASSERT_NE(app.waitFor("home_header_bar"), nullptr) << "no home page";
  ASSERT_TRUE(settleUntil([&] { return app.size() == std::pair{800, 520}; }));
  // The user picks the largest density, as the settings do.
  getIt().get<WindowCubit>()->setUiDensity(AppUiDensity::handheld);
  ASSERT_TRUE(settleUntil([] { return ThemeController::instance().theme().density == AppUiDensity::handheld; }));
  auto room = getIt().get<PairingRoomCubit>();
  for (int friends = 1; friends <= 8; ++friends) {
    room->simulateFriendScan();
    ASSERT_TRUE(settleUntil([&] { return room->state().connectedPlayerCount() >= friends; }));
  }
  for (const auto& [location, shows] : std::vector<std::pair<std::string, std::string>>{
           {"/", "command_center"},
           {"/layout-studio", "layout_studio_page"},
           {"/stream-deck", "stream_deck_tab"},
           {"/telemetry-lab", "telemetry-lab-tab"},
           {"/settings", "settings_section"}}) {
    SCOPED_TRACE(location);
    RootNavigator::go(location);
    ASSERT_NE(app.waitFor(shows), nullptr);
    int minimum = 0, natural = 0;
    app.window().get_preferred_width(minimum, natural);
    EXPECT_LE(minimum, 800) << "the screen asks for a wider window";
    app.window().get_preferred_height(minimum, natural);
    EXPECT_LE(minimum, 520) << "the screen asks for a taller window";
    EXPECT_TRUE(settleUntil([&] { return app.size() == std::pair{800, 520}; }))
        << app.size().first << " x " << app.size().second;
    app.window().resize(800, 520);  // a screen that grew the window does not hide the next one's fault
    settleUntil([&] { return app.size() == std::pair{800, 520}; });
  }
}

// The shortcuts work wherever the keyboard focus is in the window: after a click on a title-bar
// button (which takes no focus of its own) and with the caret in a password field, whose own
// editing keys still belong to it. Keys and clicks travel through the X server and the window
// manager as a user's do.
TEST(ComposedWindow, ShortcutsWorkWhereverTheFocusIs) {
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  Pointer pointer;
  {
    SCOPED_TRACE("after the maximise button");
    Home home;  // a returning guest: the program opens on the home page
    ComposedApplication app(home);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.waitFor("home_header_bar"), nullptr) << "no home page";
    RootNavigator::go("/settings");
    ASSERT_NE(app.waitFor("desktop_app_settings_view"), nullptr);
    app.restingOrigin();
    // Where the router is, by the page it shows.
    auto location = [] {
      AppRootView* root = bootstrapRootView();
      if (root == nullptr) return std::string();
      for (const auto& [page, path] : std::vector<std::pair<const char*, const char*>>{
               {"command_center", "/"}, {"settings_tab_page", "/settings"}, {"layout_studio_page", "/layout-studio"},
               {"stream_deck_tab", "/stream-deck"}, {"telemetry-lab-tab", "/telemetry-lab"}}) {
        if (widget_tree::routeShows(*root, page)) return std::string(path);
      }
      return std::string("?");
    };
    auto window = getIt().get<WindowCubit>();
    Gtk::Widget* maximize = app.waitFor("window_maximize_button");
    ASSERT_NE(maximize, nullptr);
    auto [x, y] = onScreen(*maximize);
    pointer.moveTo(x, y);
    pointer.click();
    ASSERT_TRUE(settleUntil([&] { return window->state().isMaximized; })) << "the button did not maximise";
    Keyboard::chord({XK_Control_L}, XK_1);
    EXPECT_TRUE(settleUntil([&] { return location() == "/"; })) << "Ctrl+1 after maximising: " << location();
    Keyboard::chord({XK_Control_L}, XK_2);
    EXPECT_TRUE(settleUntil([&] { return location() == "/stream-deck"; })) << "Ctrl+2: " << location();
    maximize = app.waitFor("window_maximize_button");
    ASSERT_NE(maximize, nullptr);
    std::tie(x, y) = onScreen(*maximize);
    pointer.moveTo(x, y);
    pointer.click();
    ASSERT_TRUE(settleUntil([&] { return !window->state().isMaximized; })) << "the button did not restore";
    Keyboard::chord({XK_Control_L}, XK_3);
    EXPECT_TRUE(settleUntil([&] { return location() == "/settings"; })) << "Ctrl+3 after restoring: " << location();
  }
  {
    SCOPED_TRACE("in a password field");
    // Neither signed in nor a guest: the program opens on the sign-in page, whose fields take
    // typing in a build with an account service (here a stand-in on loopback).
    Home home(/*firstStart=*/true);
    home.writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
    kestrune::testing::StandInBackend accounts;
    setenv("KESTRUNE_BACKEND_URL", accounts.url().c_str(), 1);
    setenv("KESTRUNE_BACKEND_KEY", kestrune::testing::StandInBackend::kKey, 1);
    struct ForgetBackend {
      ~ForgetBackend() {
        unsetenv("KESTRUNE_BACKEND_URL");
        unsetenv("KESTRUNE_BACKEND_KEY");
      }
    } forget;
    ComposedApplication app(home);
    ASSERT_TRUE(app.started());
    auto* field = dynamic_cast<CustomTextField*>(app.waitFor("auth_password_input"));
    ASSERT_NE(field, nullptr) << "no password field";
    app.restingOrigin();
    auto [x, y] = onScreen(field->entry());
    pointer.moveTo(x, y);
    pointer.click();
    ASSERT_TRUE(settleUntil([&] { return field->entry().has_focus(); })) << "the click did not focus the field";
    Keyboard::type("abc");
    EXPECT_EQ(field->entry().get_text(), "abc") << "the field types";
    // The field's own Ctrl+A selects its text; it is no shortcut of the window.
    Keyboard::chord({XK_Control_L}, XK_a);
    int start = 0, end = 0;
    EXPECT_TRUE(field->entry().get_selection_bounds(start, end) && start == 0 && end == 3) << "Ctrl+A in the field";
    auto quits = std::make_shared<int>(0);
    installApplicationQuit([quits] { ++*quits; });
    Keyboard::chord({XK_Control_L}, XK_q);
    EXPECT_TRUE(settleUntil([&] { return *quits == 1; })) << "Ctrl+Q with the caret in the password field";
    EXPECT_EQ(field->entry().get_text(), "abc") << "the shortcut typed nothing";
  }
}

// The screens a user reaches, each named by a widget that shows once it is up. The sign-in pages
// are for someone who has not chosen a guest account yet.
struct Screen {
  const char* location;
  const char* shownBy;
  std::optional<SettingsCategory> category = std::nullopt;
};
const std::vector<Screen> kGuestScreens = {
    {"/", "command_center"},
    {"/layout-studio", "layout_studio_page"},
    {"/stream-deck", "stream_deck_tab"},
    {"/telemetry-lab", "telemetry-lab-tab"},
    {"/settings", "settings_tab_page", SettingsCategory::profile},
    {"/settings", "settings_tab_page", SettingsCategory::networkDsu},
    {"/settings", "settings_tab_page", SettingsCategory::systemOnboarding},
    {"/settings", "settings_tab_page", SettingsCategory::gyroscope},
    {"/settings", "settings_tab_page", SettingsCategory::sticksTriggers},
    {"/settings", "settings_tab_page", SettingsCategory::diagnostics},
};
const std::vector<Screen> kSignedOutScreens = {
    {"/login", "login_page"},
    {"/register", "register_page"},
};
const std::vector<Screen> kFirstStartScreens = {
    {"/onboarding", "onboarding_page"},
};

// Whose home the program starts in, the page it opens on and the screens reached from there.
struct Start {
  const char* name;
  const char* firstPage;
  const std::vector<Screen>& screens;
};
const Start kStarts[] = {
    {"returning guest", "home_header_bar", kGuestScreens},
    {"wizard done, not signed in", "auth_header", kSignedOutScreens},
    {"first start", "onboarding_page", kFirstStartScreens},
};

std::unique_ptr<Home> homeFor(const Start& start) {
  if (start.firstPage == std::string("home_header_bar")) return std::make_unique<Home>();
  auto home = std::make_unique<Home>(/*firstStart=*/true);
  if (start.firstPage == std::string("auth_header"))
    home->writeRecord("OnboardingCubit", {{"hasCompletedOnboarding", true}, {"currentStep", 0}});
  return home;
}

// Each way the program starts, under a window manager and open on its first page; `use` walks it.
// A fatal failure ends the walk, as it would end a test.
void forEachStart(const std::function<void(const Start&, ComposedApplication&)>& use) {
  Openbox openbox;
  ASSERT_TRUE(openbox.running()) << "openbox did not start";
  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.name);
    auto home = homeFor(start);
    ComposedApplication app(*home);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.waitFor(start.firstPage), nullptr) << "no first page";
    use(start, app);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

std::string nameOf(const Screen& screen) {
  return std::string(screen.location) + (screen.category ? "#" + std::to_string(int(*screen.category)) : "");
}

::testing::AssertionResult showScreen(ComposedApplication& app, const Screen& screen) {
  if (screen.category) getIt().get<HomeCubit>()->selectSettingsCategory(*screen.category);
  RootNavigator::go(screen.location);
  if (app.waitFor(screen.shownBy) == nullptr) return ::testing::AssertionFailure() << nameOf(screen) << " does not show";
  if (screen.category) {
    if (auto shows = settingsShows(app, *screen.category); !shows) return shows << " (" << nameOf(screen) << ")";
  }
  settle();
  return ::testing::AssertionSuccess();
}

// The window's texts once colour changes have run their course: two walks in a row agree. Toasts
// (a friend joined, a push went out) are let go first: they lie over the screen's own texts, whose
// contrast is what is checked here.
std::vector<test::ShownText> restingTexts(ComposedApplication& app) {
  auto toasts = getIt().get<SnackbarService>();
  for (const auto& item : std::vector(app.toasts().items())) toasts->dismissById(item->id, /*immediate=*/true);
  settleUntil([&] { return app.toasts().items().empty(); });
  auto key = [](const std::vector<test::ShownText>& texts) {
    std::string k;
    for (const auto& t : texts) k += t.text + "|" + std::to_string(t.color.value) + std::to_string(t.background.value);
    return k;
  };
  settle();
  std::vector<test::ShownText> last = test::shownTexts(app.window());
  settleUntil([&] {
    auto now = test::shownTexts(app.window());
    const bool same = key(now) == key(last);
    last = std::move(now);
    return same;
  });
  return last;
}

std::string hardToRead(ComposedApplication& app) {
  std::vector<test::ShownText> low;
  for (auto& t : restingTexts(app)) {
    if (t.contrast < 4.5) low.push_back(std::move(t));
  }
  return test::describe(low);
}

// A theme switched while a screen shows reaches every text of it and of the frame around it, and
// every text reads at 4.5:1 or better on what it is drawn on, in both themes.
TEST(ComposedWindow, EveryShownTextReadsInBothThemesAfterALiveSwitch) {
  forEachStart([](const Start& start, ComposedApplication& app) {
    auto settings = getIt().get<SettingsCubit>();
    // Colours at rest are what counts here: no transitions in between.
    settings->setReduceMotion(true);
    if (&start.screens == &kGuestScreens) {
      // friends in the room: the command center's cards in each player's colour
      auto room = getIt().get<PairingRoomCubit>();
      for (int friends = 1; friends <= 8; ++friends) {
        room->simulateFriendScan();
        ASSERT_TRUE(settleUntil([&] { return room->state().connectedPlayerCount() >= friends; }));
      }
    }
    // as the settings screen switches it: the holder's record, which the theme follows
    auto switchTo = [&](bool light) {
      settings->setThemeMode(light ? ThemeMode::light : ThemeMode::dark);
      return settleUntil([&] { return ThemeController::instance().theme().light == light; });
    };
    for (const Screen& screen : start.screens) {
      SCOPED_TRACE(nameOf(screen));
      ASSERT_TRUE(switchTo(false));
      ASSERT_TRUE(showScreen(app, screen));
      EXPECT_EQ(hardToRead(app), "") << "dark, as built";
      ASSERT_TRUE(switchTo(true));
      EXPECT_EQ(hardToRead(app), "") << "after a live switch to light";
      ASSERT_TRUE(switchTo(false));
      EXPECT_EQ(hardToRead(app), "") << "after a live switch back to dark";
    }
  });
}

// A language switched while a screen shows reaches every text on it at once: nothing stays in
// English that the language says otherwise.
TEST(ComposedWindow, EveryShownTextFollowsALiveLanguageSwitch) {
  forEachStart([](const Start& start, ComposedApplication& app) {
    auto* localization = getIt().get<AppLocalization>().get();
    for (const Screen& screen : start.screens) {
      SCOPED_TRACE(nameOf(screen));
      localization->setLocale("en");
      ASSERT_TRUE(showScreen(app, screen));
      if (std::string(screen.location) == "/login") {
        // This build has no account service: the notice that says so must follow too (an error
        // drawn after a refused sign-in follows the language in the sign-in page's own tests).
        ASSERT_NE(app.waitFor("auth_accounts_unavailable_text"), nullptr) << "no notice of a build without accounts";
      }
      for (const char* language : {"de", "ja", "tr", "fr", "zh"}) {
        localization->setLocale(language);
        settle();
        EXPECT_EQ(test::describe(test::untranslated(app.window(), language)), "") << "switched to " << language;
      }
    }
    localization->setLocale("en");
  });
}

// The dialogs a player's card leads to, over the home: the player's own and the second screen's.
// `look` reads each while it shows.
void walkHomeDialogs(ComposedApplication& app, const std::function<void(const std::string&)>& look) {
  RootNavigator::go("/");
  ASSERT_NE(app.waitFor("command_center"), nullptr);
  auto room = getIt().get<PairingRoomCubit>();
  std::optional<RoomPlayerSlot> player;
  for (const RoomPlayerSlot& slot : room->state().players) {
    if (slot.isConnected && !player) player = slot;
  }
  ASSERT_TRUE(player.has_value()) << "no player in the room";
  auto closeDialog = [] {
    RootNavigator::dialogs()->close();
    ASSERT_TRUE(settleUntil([] { return !RootNavigator::dialogs()->isShowing(); }));
  };
  PlayerSlotDialogActions actions;
  actions.openSecondScreen = [](int) {};
  actions.openLayoutStudio = [](int) {};
  actions.localUserName = [] { return std::string(); };
  showPlayerSlotDialog(*RootNavigator::dialogs(), room, *player, room->state().baseRelayPort, actions);
  ASSERT_NE(app.waitFor("player_slot_dialog_content"), nullptr) << "no player dialog";
  look("player dialog");
  closeDialog();
  std::shared_ptr<PermissionCubit> permissions =
      getIt().isRegistered<PermissionCubit>() ? getIt().get<PermissionCubit>() : nullptr;
  showSecondScreenConfigDialog(*RootNavigator::dialogs(), getIt().get<SecondScreenCubit>(), permissions);
  ASSERT_NE(app.waitFor("second_screen_window_picker_group"), nullptr) << "no second-screen dialog";
  look("second-screen dialog");
  closeDialog();
}

// Every text of every screen, and of the dialogs a player's card opens, is whole in German,
// Japanese and Spanish, in the smallest window and in a common one: no label draws an ellipsis in
// place of its end. GTK reports a label's whole text to assistive tools even when it draws it cut,
// so each label's drawn layout is asked. The Japanese and Korean lines of the same screens end
// between words, never inside one.
TEST(ComposedWindow, EveryShownTextIsWholeAndEastAsianLinesEndBetweenWords) {
  forEachStart([](const Start& start, ComposedApplication& app) {
    auto* localization = getIt().get<AppLocalization>().get();
    const bool guest = &start.screens == &kGuestScreens;
    if (guest) {
      // eight players: their cards, the lab's chips and the toasts' names
      auto room = getIt().get<PairingRoomCubit>();
      for (int friends = 1; friends <= 8; ++friends) {
        room->simulateFriendScan();
        ASSERT_TRUE(settleUntil([&] { return room->state().connectedPlayerCount() >= friends; }));
      }
    }
    for (const auto& [width, height] : {std::pair{800, 520}, std::pair{1280, 800}}) {
      const std::string size = std::to_string(width) + " x " + std::to_string(height);
      app.window().resize(width, height);
      ASSERT_TRUE(settleUntil([&, w = width, h = height] { return app.size() == std::pair{w, h}; }))
          << size << ": " << app.size().first << " x " << app.size().second;
      for (const std::string language : {"de", "ja", "es", "ko"}) {
        localization->setLocale(language);
        auto look = [&](const std::string& where) {
          settle();
          const std::string at = where + ", " + language + ", " + size;
          if (language != "ko") EXPECT_EQ(test::cutTexts(app.window()), "") << "cut in " << at;
          if (language == "ja" || language == "ko") {
            EXPECT_EQ(test::textsBrokenInsideWords(app.window()), "") << "broken inside words in " << at;
          }
        };
        for (const Screen& screen : start.screens) {
          ASSERT_TRUE(showScreen(app, screen));
          look(nameOf(screen));
        }
        if (guest) walkHomeDialogs(app, look);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    localization->setLocale("en");
  });
}

}  // namespace
}  // namespace kestrune::desktop_test
