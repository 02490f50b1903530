#include "app/app_entry.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/bridge/native_bridge_cubit.h"
#include "app/core/di/service_registry.h"
#include "app/core/views/root_navigator.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/second_screen/second_screen_cubit.h"
#include "app/core/platform/app_paths.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/support/manual_timer_scheduler.h"
#include "app/core/router/app_routes.h"
#include "app/core/services/snackbar_service.h"
#include "app/shell/app_root_view.h"
#include "app/shell/bootstrap.h"
#include "app/core/state/loading_cubit.h"
#include "app/core/storage/state_store.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/home/home_cubit.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/onboarding/onboarding_cubit.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/window/window_cubit.h"
#include "core/src/localization/app_localization.h"
#include "core/src/bridge/bridge_schema.h"
#include "core/src/cloud/crashlytics_service.h"
#include "engine/engine_messenger.h"
#include "engine/method_channel.h"
#include "tests/app/entry/fake_engine_host.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/widget_tree.h"

namespace kestrune::entry_test {

using kestrune::engine::EngineMessenger;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;

// Each test gets its own user folders and leaves no application behind.
class AppEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    resetBootstrap();
    testing::DrainMainLoop();
  }
  testing::TempDir home;
};

TEST_F(AppEntry, KeepsArgumentsAndHidesTheSplashAfterItsFirstFrame) {
  FakeHost host;
  std::vector<std::string> calls;
  MethodChannel splash(&host.messenger, "kestrune/splash");
  splash.SetMethodCallHandler([&](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
    calls.push_back(call.method);
    result->Success();
  });
  std::vector<const char*> argv = {"--room-port", "27000", nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  EXPECT_EQ(kestrune::app::EntrypointArguments(), (std::vector<std::string>{"--room-port", "27000"}));

  GList* children = gtk_container_get_children(GTK_CONTAINER(host.container));
  EXPECT_EQ(g_list_length(children), 1u) << "the application builds its root into the container";
  g_list_free(children);

  // Start-up's window step shows the window itself; the splash goes once the first frame is drawn.
  gtk_widget_show(host.window);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !calls.empty(); }));
  testing::DrainMainLoop();
  EXPECT_EQ(calls, std::vector<std::string>{"hide"}) << "once, at the first frame only";
}

TEST_F(AppEntry, AHostWithoutSplashIsFine) {
  FakeHost host;
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  EXPECT_TRUE(kestrune::app::EntrypointArguments().empty());
  gtk_widget_show(host.window);
  testing::RunMainLoopUntil([&] { return gtk_widget_get_mapped(host.window); });
  testing::DrainMainLoop();  // the unanswered splash call must come back quietly
  context.version = KESTRUNE_ENGINE_CONTEXT_VERSION + 1;
  EXPECT_NE(kestrune_app_main(&context), 0);
}

TEST_F(AppEntry, StartsInItsFixedOrder) {
  const std::vector<std::string> expected = {"binding",  "backend",      "stateStore", "localization",
                                             "presets",  "observer",     "registration", "crash",
                                             "fonts",    "rootView",     "window",       "tray"};
  {
    FakeHost host;
    std::vector<const char*> argv = {nullptr};
    KestruneEngineContext context = host.Context(argv);
    ASSERT_EQ(kestrune_app_main(&context), 0);

    EXPECT_EQ(startupSteps(), expected);
    // without a window manager plugin in this host the window is shown directly
    EXPECT_TRUE(testing::RunMainLoopUntil([&] { return gtk_widget_get_visible(host.window); }))
        << "the program shows the window itself";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(host.window)), "Kestrune Desktop");
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(host.window)));
    gtk_widget_show(host.window);
    ASSERT_TRUE(testing::RunMainLoopUntil([] { return startupSteps().back() == "splashHide"; }));

    // Registration made the shell's entries and the modules'; the root view looked up the holders
    // and started the room, whose code the command center on "/" shows.
    ServiceRegistry& registry = getIt();
    EXPECT_TRUE(registry.isCreated<CrashlyticsService>());
    EXPECT_TRUE(registry.isRegistered<SnackbarService>());
    EXPECT_TRUE(registry.isCreated<LoadingCubit>());
    EXPECT_TRUE(registry.isCreated<NativeBridgeCubit>());
    EXPECT_TRUE(registry.isCreated<PairingRoomService>());
    ASSERT_TRUE(registry.isCreated<PairingRoomCubit>());
    EXPECT_NE(registry.get<PairingRoomCubit>()->state().payload.sessionKey, "INITIALIZING");
    AppRootView* root = bootstrapRootView();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(widget_tree::routeShows(*root, "onboarding_page")) << "a first start opens the wizard";
    // The layout module gave the studio's route its page, on the one editor of the run.
    const auto* studio = registry.get<RouteTable>()->page(AppRouteId::layoutStudio);
    ASSERT_NE(studio, nullptr);
    std::unique_ptr<Gtk::Widget> studioPage((*studio)(RouteMatch{}));
    ASSERT_NE(studioPage, nullptr);
    EXPECT_EQ(studioPage->get_name(), "layout_studio_page");
    studioPage.reset();

    // a toast has a window to show in now
    {
      testing::ToastWatch shown(*registry.get<SnackbarService>());
      showInfoSnackbar("hello");
      EXPECT_EQ(shown.items().size(), 1u);
    }
    resetBootstrap();
    testing::DrainMainLoop();
  }
}

// The root view's start calls run in a fixed order: the bridge's first health check goes out before
// the permission holder asks the host anything, and the holders whose creation starts work (the
// second screen's window list, the adoption of a sign-in) exist from the start, while only the
// wizard is shown.
TEST_F(AppEntry, TheRootViewStartsTheBridgeBeforeThePermissionsAndMakesEveryHolderAtOnce) {
  const std::string health = bridge::BridgeChannelName(bridge::kVirtualControllerHostApiName, "getDriverHealth");
  const std::string input = bridge::BridgeChannelName(bridge::kHostSystemBridgeApiName, "hasDesktopInputPermission");
  std::vector<std::string> asked;
  FakeHost host;
  for (const std::string& channel : {health, input}) {
    host.messenger.SetMessageHandler(channel, [&asked, channel](const engine::Bytes&, engine::BinaryReplyPtr) {
      asked.push_back(channel);
    });
  }
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  ASSERT_NE(bootstrapRootView(), nullptr);
  EXPECT_TRUE(widget_tree::routeShows(*bootstrapRootView(), "onboarding_page"));

  ServiceRegistry& registry = getIt();
  const std::vector<std::pair<const char*, bool>> created = {
      {"LoadingCubit", registry.isCreated<LoadingCubit>()},
      {"WindowCubit", registry.isCreated<WindowCubit>()},
      {"NativeBridgeCubit", registry.isCreated<NativeBridgeCubit>()},
      {"PermissionCubit", registry.isCreated<PermissionCubit>()},
      {"PairingRoomCubit", registry.isCreated<PairingRoomCubit>()},
      {"SecondScreenCubit", registry.isCreated<SecondScreenCubit>()},
      {"OnboardingCubit", registry.isCreated<OnboardingCubit>()},
      {"AuthCubit", registry.isCreated<AuthCubit>()},
      {"SettingsCubit", registry.isCreated<SettingsCubit>()},
      {"HomeCubit", registry.isCreated<HomeCubit>()},
      {"LayoutEditorCubit", registry.isCreated<LayoutEditorCubit>()},
  };
  for (const auto& [name, made] : created) EXPECT_TRUE(made) << name << " is made by the root view's first build";

  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return asked.size() >= 2; }));
  EXPECT_EQ(asked.front(), health) << "the bridge starts before the permissions are checked";
  resetBootstrap();
  testing::DrainMainLoop();
}

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) { return findWidgetByName(root, name); }

std::string firstLabel(Gtk::Widget& root) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) return label->get_text();
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children())
      if (std::string text = firstLabel(*child); !text.empty()) return text;
  return {};
}

void clickWidget(Gtk::Widget& widget);

// Waits until the named view is on screen and laid out, then clicks it.
::testing::AssertionResult clickWhenShown(Gtk::Window& window, Gtk::Widget& root, const std::string& name) {
  const bool shown = testing::RunMainLoopUntil([&] {
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    auto* widget = findNamed(root, name);
    return widget && widget->get_mapped() && widget->get_allocated_width() > 1;
  });
  if (!shown) return ::testing::AssertionFailure() << name << " is not shown";
  clickWidget(*findNamed(root, name));
  testing::DrainMainLoop();
  return ::testing::AssertionSuccess();
}

void clickWidget(Gtk::Widget& widget) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->button.button = 1;
    event->button.x = 2;
    event->button.y = 2;
    event->button.send_event = TRUE;
    gtk_widget_event(GTK_WIDGET(widget.gobj()), event);
    gdk_event_free(event);
  }
}

TEST_F(AppEntry, TheWizardLeadsTheFirstStartOnlyThenTheAccountGateThenHome) {
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    FakeHost host;
    gtk_window_set_default_size(GTK_WINDOW(host.window), 1080, 680);
    std::vector<const char*> argv = {nullptr};
    KestruneEngineContext context = host.Context(argv);
    ASSERT_EQ(kestrune_app_main(&context), 0);
    gtk_widget_show(host.window);
    AppRootView* root = bootstrapRootView();
    ASSERT_NE(root, nullptr);
    if (start == 2) {
      EXPECT_TRUE(widget_tree::routeShows(*root, "command_center")) << "a finished wizard stays finished";
      EXPECT_TRUE(ThemeController::instance().theme().light) << "the theme chosen in the wizard is kept";
      resetBootstrap();
      testing::DrainMainLoop();
      break;
    }
    ASSERT_TRUE(widget_tree::routeShows(*root, "onboarding_page"));
    // The density chip works on the window's own state.
    Gtk::Window& window = *Glib::wrap(GTK_WINDOW(host.window));
    ASSERT_TRUE(clickWhenShown(window, *root, "onboarding_density_chip"));
    EXPECT_EQ(getIt().get<WindowCubit>()->state().uiDensity, AppUiDensity::comfortable);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] {
      auto* chip = findNamed(*root, "onboarding_density_chip");
      return chip && firstLabel(*chip) == "Comfort";
    })) << "the wizard is laid out again at the new density";
    EXPECT_EQ(ThemeController::instance().theme().density, AppUiDensity::comfortable);
    for (int click = 0; click < 3; ++click) {
      EXPECT_TRUE(widget_tree::routeShows(*root, "onboarding_page"));
      ASSERT_TRUE(clickWhenShown(window, *root, "desktop_onboarding_next_button"));
    }
    // Finished; the account gate comes next for someone neither signed in nor a guest.
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !widget_tree::routeShows(*root, "onboarding_page"); }));
    EXPECT_TRUE(widget_tree::routeShows(*root, "login_page"));
    getIt().get<AuthCubit>()->continueAsGuest();
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::routeShows(*root, "command_center"); }));
    testing::DrainMainLoop();
    EXPECT_TRUE(widget_tree::routeShows(*root, "home_page")) << "\"/\" is shown inside the console shell";

    // The settings' "Re-run Setup Wizard" brings it back at its first step; a theme chosen there is
    // the settings record's; the skip chip ends it again.
    ASSERT_TRUE(RootNavigator::go("/settings"));
    ASSERT_TRUE(clickWhenShown(window, *root, "settings_sidebar_systemOnboarding"));
    ASSERT_TRUE(clickWhenShown(window, *root, "settings_rerun_wizard_button"));
    EXPECT_TRUE(widget_tree::routeShows(*root, "onboarding_page"));
    EXPECT_EQ(getIt().get<OnboardingCubit>()->state(), (OnboardingState{false, 0}));
    SegmentedControlBase* themes = nullptr;
    ASSERT_TRUE(testing::RunMainLoopUntil([&] {
      gtk_container_check_resize(GTK_CONTAINER(host.window));
      themes = dynamic_cast<SegmentedControlBase*>(findNamed(*root, "onboarding_theme_control"));
      return themes && testing_support::segmentOption(*themes, 1).get_mapped() && testing_support::segmentOption(*themes, 1).get_allocated_width() > 1;
    }));
    clickWidget(testing_support::segmentOption(*themes, 1));
    EXPECT_EQ(getIt().get<SettingsCubit>()->state().themeMode, ThemeMode::light);
    ASSERT_TRUE(testing::RunMainLoopUntil([] { return ThemeController::instance().theme().light; }));
    ASSERT_TRUE(clickWhenShown(window, *root, "desktop_onboarding_skip_button"));
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::routeShows(*root, "command_center"); }));
    resetBootstrap();  // flushes the store, as quitting does
    testing::DrainMainLoop();
  }
}

TEST_F(AppEntry, TheInterfaceFollowsTheWindowsDensity) {
  FakeHost host;
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  std::shared_ptr<WindowCubit> window = getIt().get<WindowCubit>();
  int regenerations = 0;
  sigc::connection counted = ThemeController::instance().signal_changed().connect([&] { ++regenerations; });
  for (AppUiDensity density : {AppUiDensity::handheld, AppUiDensity::compact}) {
    window->setUiDensity(density);
    ASSERT_TRUE(testing::RunMainLoopUntil([&] { return ThemeController::instance().theme().density == density; }))
        << "the style sheet is made again with the window's density";
    EXPECT_EQ(activeDensity(), density);
  }
  counted.disconnect();
  EXPECT_GE(regenerations, 2);
  StateStore::installed()->flush();
  EXPECT_EQ(StateStore::installed()->read("WindowCubit").value.value_or(nullptr)["uiDensity"], "compact");
}

// A start of the shell after another in the same process draws the saved look (here the default
// dark, compact one), not the density or brightness the previous start was left at: the style
// sheet outlives the shell.
TEST_F(AppEntry, AStartAfterAnotherDrawsTheSavedLookNotTheOneLeftBefore) {
  const std::string store = applicationSupportDir() + "/hydrated_state";
  for (AppUiDensity left : {AppUiDensity::handheld, AppUiDensity::comfortable}) {
    SCOPED_TRACE(std::string("left at ") + densityName(left));
    std::filesystem::remove_all(store);
    ASSERT_EQ(g_mkdir_with_parents(store.c_str(), 0700), 0);
    {
      FakeHost host;
      std::vector<const char*> argv = {nullptr};
      KestruneEngineContext context = host.Context(argv);
      ASSERT_EQ(kestrune_app_main(&context), 0);
      getIt().get<WindowCubit>()->setUiDensity(left);
      getIt().get<SettingsCubit>()->setThemeMode(ThemeMode::light);
      ASSERT_TRUE(testing::RunMainLoopUntil([&] {
        return ThemeController::instance().theme() == AppTheme::makeLight(false, left);
      }));
      resetBootstrap();
      testing::DrainMainLoop();
    }
    std::filesystem::remove_all(store);  // the next start's user saved nothing: dark and compact
    FakeHost host;
    std::vector<const char*> argv = {nullptr};
    KestruneEngineContext context = host.Context(argv);
    ASSERT_EQ(kestrune_app_main(&context), 0);
    ASSERT_EQ(getIt().get<WindowCubit>()->state().uiDensity, AppUiDensity::compact);
    EXPECT_EQ(ThemeController::instance().theme().density, AppUiDensity::compact) << "the style sheet at start";
    EXPECT_FALSE(ThemeController::instance().theme().light) << "the style sheet at start";
    gtk_widget_show(host.window);
    testing::DrainMainLoop();
    EXPECT_EQ(ThemeController::instance().theme().density, AppUiDensity::compact) << "the style sheet once shown";
    EXPECT_EQ(activeDensity(), AppUiDensity::compact) << "the lengths once shown";
    resetBootstrap();
    testing::DrainMainLoop();
  }
}

// A start draws at the saved density from its first frame, in either brightness, whatever density
// the style sheet had before it (the sheet outlives a start of the shell in the same process).
TEST_F(AppEntry, AStartDrawsAtTheSavedDensity) {
  const std::string store = applicationSupportDir() + "/hydrated_state";
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    for (AppUiDensity density : {AppUiDensity::handheld, AppUiDensity::compact, AppUiDensity::comfortable}) {
      SCOPED_TRACE(std::string(densityName(density)) + (mode == ThemeMode::light ? ", light" : ", dark"));
      std::filesystem::remove_all(store);
      ASSERT_EQ(g_mkdir_with_parents(store.c_str(), 0700), 0);
      std::ofstream(store + "/WindowCubit.json") << nlohmann::json{{"uiDensity", densityName(density)}}.dump();
      DsuSettings settings = DsuSettings::defaults();
      settings.themeMode = mode;
      std::ofstream(store + "/SettingsCubit.json") << SettingsCubit::encode(settings).dump();
      FakeHost host;
      std::vector<const char*> argv = {nullptr};
      KestruneEngineContext context = host.Context(argv);
      ASSERT_EQ(kestrune_app_main(&context), 0);
      ASSERT_EQ(getIt().get<WindowCubit>()->state().uiDensity, density);
      EXPECT_EQ(ThemeController::instance().theme().density, density) << "the style sheet at start";
      EXPECT_EQ(activeDensity(), density) << "the lengths the pages are built with at start";
      gtk_widget_show(host.window);
      testing::DrainMainLoop();  // the first size allocation makes the sheet again for the window's scale
      EXPECT_EQ(ThemeController::instance().theme().density, density) << "the style sheet once shown";
      EXPECT_EQ(activeDensity(), density) << "the lengths once shown";
      EXPECT_EQ(ThemeController::instance().theme().light, mode == ThemeMode::light);
      resetBootstrap();
      testing::DrainMainLoop();
    }
  }
}

TEST_F(AppEntry, TheSignInRoutesShowTheAccountScreens) {
  FakeHost host;
  gtk_window_set_default_size(GTK_WINDOW(host.window), 1080, 680);
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  gtk_widget_show(host.window);
  AppRootView* root = bootstrapRootView();
  ASSERT_NE(root, nullptr);
  // Past the wizard, someone neither signed in nor a guest is sent to the sign-in screen.
  getIt().get<OnboardingCubit>()->completeOnboarding();
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::routeShows(*root, "login_page"); }));
  testing::DrainMainLoop();
  Gtk::Window& window = *Glib::wrap(GTK_WINDOW(host.window));
  ASSERT_TRUE(clickWhenShown(window, *root, "auth_create_account_link"));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::routeShows(*root, "register_page"); }));
  testing::DrainMainLoop();
  // Local mode lands on "/".
  ASSERT_TRUE(clickWhenShown(window, *root, "auth_guest_button"));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return widget_tree::routeShows(*root, "command_center"); }));
  EXPECT_TRUE(getIt().get<AuthCubit>()->state().isGuestMode);
  resetBootstrap();
  testing::DrainMainLoop();
}

TEST_F(AppEntry, ASecondInstanceFallsBackToAPrivateStore) {
  // another instance holds the primary store
  std::shared_ptr<StateStore> first = StateStore::open(applicationSupportDir() + "/hydrated_state");
  ASSERT_NE(first, nullptr);
  FakeHost host;
  std::vector<const char*> argv = {nullptr};
  KestruneEngineContext context = host.Context(argv);
  ASSERT_EQ(kestrune_app_main(&context), 0);
  ASSERT_NE(StateStore::installed(), nullptr);
  EXPECT_TRUE(StateStore::installed()->isFallback());
  // Its records go elsewhere than the other instance's.
  EXPECT_NE(StateStore::installed()->pathForKey("AuthCubit"), first->pathForKey("AuthCubit"));
}

// Every file under `root` with its content: what a run may not change.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The entries this process left in the temporary folder under the fallback store's old name.
std::vector<std::string> hydratedLeftovers() {
  std::vector<std::string> found;
  const std::string prefix = "kestrune_hydrated_" + std::to_string(getpid()) + "_";
  for (const auto& entry : std::filesystem::directory_iterator(tempDir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// A second start beside a running window reads the user's saved language, theme and wizard
// progress, and saves none of them: a language and a theme picked in it, and its end, leave the
// user's files and the temporary folder as they were.
TEST_F(AppEntry, ASecondInstanceReadsTheSavedSettingsAndWritesNone) {
  std::shared_ptr<StateStore> first = StateStore::open(applicationSupportDir() + "/hydrated_state");
  ASSERT_NE(first, nullptr);
  DsuSettings saved = DsuSettings::defaults();
  saved.themeMode = ThemeMode::light;
  first->write("SettingsCubit", SettingsCubit::encode(saved));
  first->write("OnboardingCubit", OnboardingState{true, 0}.toJson());
  ASSERT_TRUE(first->flush());
  ASSERT_EQ(g_mkdir_with_parents(applicationConfigDir().c_str(), 0700), 0);
  std::ofstream(applicationConfigDir() + "/preferences.json") << nlohmann::json{{"locale", "de"}}.dump();
  const auto before = filesUnder(home.path());
  ASSERT_TRUE(hydratedLeftovers().empty());

  {
    FakeHost host;
    std::vector<const char*> argv = {nullptr};
    KestruneEngineContext context = host.Context(argv);
    ASSERT_EQ(kestrune_app_main(&context), 0);
    ASSERT_TRUE(StateStore::installed()->isBesideAnotherInstance());
    auto localization = getIt().get<AppLocalization>();
    auto settings = getIt().get<SettingsCubit>();
    EXPECT_EQ(localization->currentLocale(), "de") << "the user's saved language";
    EXPECT_EQ(settings->state().themeMode, ThemeMode::light) << "the user's saved theme";
    EXPECT_TRUE(getIt().get<OnboardingCubit>()->state().hasCompletedOnboarding) << "the wizard is not walked again";

    ASSERT_TRUE(localization->setLocale("fr"));
    settings->setThemeMode(ThemeMode::dark);
    getIt().get<OnboardingCubit>()->resetOnboarding();
    EXPECT_EQ(localization->currentLocale(), "fr") << "the pick holds in this window";
    EXPECT_EQ(settings->state().themeMode, ThemeMode::dark);
    gtk_widget_show(host.window);
    testing::DrainMainLoop();
    resetBootstrap();
    testing::DrainMainLoop();
  }
  EXPECT_EQ(filesUnder(home.path()), before) << "the user's saved settings changed";
  EXPECT_EQ(hydratedLeftovers(), std::vector<std::string>{}) << "the second start left its store in " << tempDir();
}

// What the host asks before the application starts: the window as the saved records have it, read
// as the window and settings holders read them, with their defaults for a record that is missing,
// unreadable or refused; nothing is created, changed or set aside, also where the store would.
TEST_F(AppEntry, TheInitialWindowIsTheSavedOneAndReadingItChangesNothing) {
  const std::string store = applicationSupportDir() + "/hydrated_state";
  struct Case {
    const char* name;
    std::optional<std::string> window;    // WindowCubit.json as written
    std::optional<std::string> settings;  // SettingsCubit.json as written
    KestruneInitialWindow expected;
  };
  DsuSettings light = DsuSettings::defaults();
  light.themeMode = ThemeMode::light;
  DsuSettings dark = DsuSettings::defaults();
  dark.themeMode = ThemeMode::dark;
  const unsigned kDark = 0x0B0D12, kLight = 0xF4F6F9;
  const std::vector<Case> cases = {
      {"nothing saved", std::nullopt, std::nullopt, {1, 1080, 680, 0, kDark}},
      {"a remembered size and the light theme",
       R"({"uiDensity":"handheld","windowWidth":1150.0,"windowHeight":790.0,"isMaximized":false})",
       SettingsCubit::encode(light).dump(), {1, 1150, 790, 0, kLight}},
      {"remembered maximised, the dark theme",
       R"({"uiDensity":"compact","windowWidth":1150.0,"windowHeight":790.0,"isMaximized":true})",
       SettingsCubit::encode(dark).dump(), {1, 1150, 790, 1, kDark}},
      {"beyond the bounds the holder keeps", R"({"windowWidth":9000,"windowHeight":100})", std::nullopt,
       {1, 7680, 520, 0, kDark}},
      {"unreadable records", "{\"windowWidth\": 1150", "\xff\xfe not json", {1, 1080, 680, 0, kDark}},
      {"records the holders refuse", R"({"windowWidth":"wide","isMaximized":true})", "[1, 2]",
       {1, 1080, 680, 0, kDark}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store);
    ASSERT_EQ(g_mkdir_with_parents(store.c_str(), 0700), 0);
    if (c.window) std::ofstream(store + "/WindowCubit.json") << *c.window;
    if (c.settings) std::ofstream(store + "/SettingsCubit.json") << *c.settings;
    const auto before = filesUnder(home.path());
    KestruneInitialWindow window{KESTRUNE_INITIAL_WINDOW_VERSION, -1, -1, -1, 0x123456};
    ASSERT_EQ(kestrune_app_initial_window(&window), 0);
    EXPECT_EQ(window.version, c.expected.version);
    EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(c.expected.width, c.expected.height));
    EXPECT_EQ(window.maximized, c.expected.maximized);
    EXPECT_EQ(window.surface, c.expected.surface) << std::hex << window.surface;
    EXPECT_EQ(filesUnder(home.path()), before) << "reading the saved window changed the user's files";
  }
  // a host of another version keeps its own defaults
  KestruneInitialWindow other{KESTRUNE_INITIAL_WINDOW_VERSION + 1, 1, 2, 0, 3};
  EXPECT_NE(kestrune_app_initial_window(&other), 0);
  EXPECT_EQ(std::make_tuple(other.width, other.height, other.maximized, other.surface), std::make_tuple(1, 2, 0, 3u));
}

// ---- the real process: stopped by SIGTERM, its pending write must be on disk ----

int runStoreChild() {
  FakeHost host;
  BootstrapOptions options;
  options.environment.messenger = &host.messenger;
  options.environment.assetsDir = host.assets;
  options.container = host.container;
  // the store's own delayed write never fires: only the flush on termination can save the record
  static ManualClock clock;
  options.storeTimers = std::make_shared<ManualTimerScheduler>(clock);
  if (!bootstrap(options)) return 3;
  gtk_widget_show(host.window);
  StateStore::installed()->write("ShellProbe", nlohmann::json{{"kept", true}});
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();  // the signal ends the main loop; the program then returns as the host would
  return 0;
}

TEST_F(AppEntry, TerminationFlushesTheStore) {
  std::string self(1024, '\0');
  ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(length, 0);
  self.resize(static_cast<size_t>(length));
  const char* argv[] = {self.c_str(), "--store-child", nullptr};
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "ASAN_OPTIONS", "detect_leaks=0:detect_odr_violation=0", TRUE);
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                       nullptr, &pid, nullptr, &out, nullptr, &error))
      << (error ? error->message : "");
  g_strfreev(envp);
  FILE* stream = fdopen(out, "r");
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr) << "the child did not start";
  EXPECT_STREQ(line, "ready\n");
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::fclose(stream);
  g_spawn_close_pid(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::shared_ptr<StateStore> reopened = StateStore::open(applicationSupportDir() + "/hydrated_state");
  ASSERT_NE(reopened, nullptr) << "the lock was released";
  EXPECT_EQ(reopened->read("ShellProbe").value, (nlohmann::json{{"kept", true}}));
}

}  // namespace kestrune::entry_test
