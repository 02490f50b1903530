// The first-run wizard in a real window under Xvfb, beside a real room on loopback: controls found
// by name and clicked as a user would; what the holders hold and the room sends read back.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/storage/preferences.h"
#include "app/core/storage/state_store.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_surfaces.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/views/root_navigator.h"
#include "app/features/onboarding/onboarding_page.h"
#include "app/features/onboarding/onboarding_presenter.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/app_string_accessors.h"
#include "core/src/localization/kestrune_core_asset_loader.h"
#include "tests/app/helpers/toast_watch.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/app/helpers/qr_decode.h"
#include "tests/app/helpers/shown_texts.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/app/shell/window_shot.h"

namespace kestrune {
namespace {

using testing_support::click;
using testing_support::findByName;
using testing_support::pump;

// Every label the user can see under `root`.
void visibleTexts(Gtk::Widget& root, std::vector<std::string>& out) {
  if (!root.get_visible() || !root.get_child_visible()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && !label->get_text().empty()) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children()) visibleTexts(*child, out);
}

std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* widget = findByName(root, name);
  auto* label = dynamic_cast<Gtk::Label*>(widget);
  if (label) return label->get_text();
  std::vector<std::string> texts;
  if (widget) visibleTexts(*widget, texts);
  return texts.empty() ? std::string() : texts.front();
}

class OnboardingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    store = StateStore::open(dir.path());
    StateStore::install(store);
    getIt().registerSingleton<SnackbarService>(std::make_shared<SnackbarService>());
    preferences = Preferences::open(dir / "preferences.json");
    const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
    tables = std::make_unique<KestruneCoreAssetLoader>(std::string(bundle ? bundle : "bundle") + "/data/ui_assets");
    localization = std::make_unique<AppLocalization>(
        *preferences, [this](std::string_view locale) { return tables->load(locale); });
    localization->initialize();
    room = std::make_shared<PairingRoomCubit>(
        std::shared_ptr<PairingRoomService>(harness.room.get(), [](PairingRoomService*) {}));
    room->initializeRoom();
    onboarding = std::make_shared<OnboardingCubit>();

    deps.onboarding = onboarding;
    deps.room = room;
    deps.localization = localization.get();
    deps.lightTheme = [this] { return light; };
    deps.chooseTheme = [this](bool chosen) { themeChoices.push_back(chosen); light = chosen; };
    deps.density = [this] { return density; };
    deps.setUiDensity = [this](AppUiDensity d) { applyDensity(d); };
    deps.cycleUiDensity = [this] { applyDensity(static_cast<AppUiDensity>((static_cast<int>(density) + 1) % 3)); };
    deps.navigate = [this](const std::string& location) { navigations.push_back(location); };
  }
  void TearDown() override {
    ThemeController::instance().setWindowMetrics(std::nullopt);
    toasts.reset();
    window.reset();
    localization->setLocale("en");
    room->close();
    test::resetRuntime();
  }

  OnboardingPage& show(int width = 1080, int height = 680) {
    window = std::make_unique<Gtk::Window>();
    window->get_style_context()->add_class("kit-window");
    window->set_default_size(width, height);
    page = Gtk::make_managed<OnboardingPage>(deps);
    overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->add(*page);
    window->add(*overlay);
    toasts = std::make_unique<CustomTopSnackbarHost>(*getIt().get<SnackbarService>(), *overlay);
    window->show_all();
    settle();
    return *page;
  }
  // Lets the room, the holders and the page catch up, and lays the window out.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      test::drainMainLoop();
      pump();
      if (window) window->check_resize();  // lays out now instead of at the next frame
    }
  }
  Gtk::Widget& named(const std::string& name) {
    Gtk::Widget* widget = findByName(*page, name);
    if (!widget) throw std::runtime_error("no widget named " + name);
    return *widget;
  }
  void clickNamed(const std::string& name) {
    Gtk::Widget& widget = named(name);
    if (auto* row = dynamic_cast<CustomGroupedListItem*>(&widget)) click(*row->hover());
    else click(widget);
    settle();
  }
  void shot(const char* name) { testing::saveWindowShot(*window, name); }
  // The window drawn at three times its size, as a screen with that many pixels per unit shows it:
  // the room's long pairing text makes small modules that a capture at 1:1 blurs.
  std::string windowPng(const std::string& name) {
    constexpr int kScale = 3;
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window->get_allocated_width() * kScale,
                                               window->get_allocated_height() * kScale);
    auto cr = Cairo::Context::create(surface);
    cr->scale(kScale, kScale);
    gtk_widget_draw(GTK_WIDGET(window->gobj()), cr->cobj());
    const char* keep = std::getenv("KESTRUNE_SHOT_DIR");
    const std::string path = keep ? std::string(keep) + "/" + name + ".png" : dir / (name + ".png");
    surface->write_to_png(path);
    return path;
  }

  // What the window's holder and the root view do with a new density: the style sheet follows.
  void applyDensity(AppUiDensity d) {
    density = d;
    AppTheme theme = ThemeController::instance().theme();
    theme.density = d;
    ThemeController::instance().setTheme(theme);
  }

  testing_support::ThemeScope reducedMotion{AppTheme::makeDark(true, AppUiDensity::compact)};
  test::TempDir dir;
  std::shared_ptr<StateStore> store;
  std::shared_ptr<Preferences> preferences;
  std::unique_ptr<KestruneCoreAssetLoader> tables;
  std::unique_ptr<AppLocalization> localization;
  room_test::RoomHarness harness;
  std::shared_ptr<PairingRoomCubit> room;
  std::shared_ptr<OnboardingCubit> onboarding;
  OnboardingPageDeps deps;
  bool light = false;
  std::vector<bool> themeChoices;
  AppUiDensity density = AppUiDensity::compact;
  std::vector<std::string> navigations;
  std::unique_ptr<Gtk::Window> window;
  Gtk::Overlay* overlay = nullptr;
  std::unique_ptr<CustomTopSnackbarHost> toasts;
  OnboardingPage* page = nullptr;
};

TEST_F(OnboardingScreenTest, ContinueWalksTheStepsAndTheLastOneFinishesTheWizard) {
  show();
  struct Expect {
    bool back, leftSkip, rightSkip;
    const char* main;
    const char* stepTitle;
    const char* badge;
  };
  const Expect steps[] = {{false, true, false, "Continue", "Welcome to Kestrune", "1 / 3"},
                          {true, false, true, "Continue", "Choose Display Scale", "2 / 3"},
                          {true, false, false, "Start Room", "Connect Up to 8 Players Instantly", "3 / 3"}};
  const char* shots[] = {"onboarding_step0", "onboarding_step1", "onboarding_step2"};
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(labelText(*page, "onboarding_step_badge"), std::to_string(step + 1) + " / 3") << "the step on screen";
    EXPECT_EQ(findByName(*page, "desktop_onboarding_back_button") != nullptr, steps[step].back);
    EXPECT_EQ(findByName(*page, "desktop_onboarding_skip_button") != nullptr, steps[step].leftSkip);
    EXPECT_EQ(findByName(*page, "onboarding_footer_skip") != nullptr, steps[step].rightSkip);
    EXPECT_EQ(findByName(*page, "onboarding_skip_chip"), nullptr) << "skipping is offered once, at the foot";
    EXPECT_EQ(labelText(*page, "desktop_onboarding_next_button"), steps[step].main);
    EXPECT_EQ(labelText(*page, "onboarding_step_title"), steps[step].stepTitle);
    EXPECT_EQ(labelText(*page, "onboarding_step_badge"), steps[step].badge);
    EXPECT_EQ(findByName(*page, "qr_showcase") != nullptr, step == 2) << "the code only on the last step";
    shot(shots[step]);
    EXPECT_TRUE(navigations.empty());
    clickNamed("desktop_onboarding_next_button");
  }
  EXPECT_EQ(onboarding->state(), (OnboardingState{true, 0}));
  EXPECT_EQ(navigations, std::vector<std::string>{"/"});

  // Completing again changes nothing, so nothing navigates again.
  onboarding->completeOnboarding();
  settle();
  EXPECT_EQ(navigations.size(), 1u);
}

TEST_F(OnboardingScreenTest, TheCardKeepsItsSizeOnEveryStep) {
  show();
  for (auto [width, height] : {std::pair{1080, 680}, std::pair{800, 520}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    window->resize(width, height);
    onboarding->setStep(0);
    settle();
    // The window's size reaches the lengths after the page was built, as at a first start.
    ThemeController::instance().setWindowMetrics(
        WindowMetrics{static_cast<double>(width), static_cast<double>(height), 1.0});
    settle();
    std::vector<std::pair<int, int>> sizes;
    for (int step = 0; step < 3; ++step) {
      onboarding->setStep(step);
      settle();
      const Gtk::Allocation card = named("onboarding_showcase_card").get_allocation();
      sizes.emplace_back(card.get_width(), card.get_height());
    }
    EXPECT_EQ(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2], sizes[0]);
  }
}

TEST_F(OnboardingScreenTest, StepNodesBackAndSkipMoveThroughTheWizard) {
  show();
  clickNamed("desktop_onboarding_step_tab_2");
  EXPECT_EQ(onboarding->state(), (OnboardingState{false, 2})) << "a later step opens directly";
  EXPECT_EQ(labelText(*page, "onboarding_step_title"), "Connect Up to 8 Players Instantly");
  clickNamed("desktop_onboarding_back_button");
  EXPECT_EQ(onboarding->state().currentStep, 1);
  clickNamed("onboarding_footer_skip");
  EXPECT_EQ(onboarding->state(), (OnboardingState{true, 0}));
  EXPECT_EQ(navigations, std::vector<std::string>{"/"});

  onboarding->resetOnboarding();  // "Re-run Setup Wizard"
  settle();
  EXPECT_EQ(labelText(*page, "onboarding_step_badge"), "1 / 3") << "back at the first step";
  clickNamed("desktop_onboarding_skip_button");
  EXPECT_TRUE(onboarding->state().hasCompletedOnboarding);
  EXPECT_EQ(navigations, (std::vector<std::string>{"/", "/"})) << "each completion leaves for the home page";
}

// The footer's Tab order is the order it reads in: Back, Skip Setup, Continue, and Shift+Tab the
// other way. Tab went to Skip Setup before Back: GTK orders a row's stops by where their middles
// sit, and the smaller text button's middle sat a pixel higher than the raised buttons'.
TEST_F(OnboardingScreenTest, TabWalksTheFooterInItsReadingOrder) {
  for (AppUiDensity uiDensity : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld}) {
    SCOPED_TRACE(static_cast<int>(uiDensity));
    applyDensity(uiDensity);
    show();
    onboarding->nextStep();
    settle();
    auto focusedName = [&] {
      Gtk::Widget* focus = window->get_focus();
      return focus ? std::string(focus->get_name()) : std::string("nothing");
    };
    named("desktop_onboarding_back_button").grab_focus();
    std::vector<std::string> forward{focusedName()};
    for (int i = 0; i < 2; ++i) {
      testing_support::pressKey(*window, GDK_KEY_Tab);
      forward.push_back(focusedName());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"desktop_onboarding_back_button", "onboarding_footer_skip",
                                                 "desktop_onboarding_next_button"}));
    std::vector<std::string> backward{focusedName()};
    for (int i = 0; i < 2; ++i) {
      testing_support::pressKey(*window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
      backward.push_back(focusedName());
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"desktop_onboarding_next_button", "onboarding_footer_skip",
                                                  "desktop_onboarding_back_button"}));
    onboarding->resetOnboarding();
    toasts.reset();
    window.reset();
  }
}

// A screen reader reads the wizard's buttons by their labels and a step node by its step's title
// (its tooltip), in the language chosen; they had no name at all.
TEST_F(OnboardingScreenTest, TheFootersButtonsAndStepNodesHaveNamesForAScreenReader) {
  show();
  onboarding->nextStep();
  settle();
  auto nameOf = [&](const std::string& widget) { return std::string(named(widget).get_accessible()->get_name()); };
  for (const char* language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    localization->setLocale(language);
    settle();
    EXPECT_EQ(nameOf("desktop_onboarding_next_button"), AppStringAccessors::desktopOnboardingNextBtn());
    EXPECT_EQ(nameOf("desktop_onboarding_back_button"), AppStringAccessors::desktopOnboardingBackBtn());
    EXPECT_EQ(nameOf("onboarding_footer_skip"), AppStringAccessors::desktopOnboardingSkipBtn());
    for (int step = 0; step < 3; ++step) {
      Gtk::Widget& node = named("desktop_onboarding_step_tab_" + std::to_string(step));
      EXPECT_FALSE(node.get_tooltip_text().empty());
      EXPECT_EQ(nameOf("desktop_onboarding_step_tab_" + std::to_string(step)), std::string(node.get_tooltip_text()));
    }
  }
}

TEST_F(OnboardingScreenTest, ChoosingALanguageChangesEveryVisibleTextAtOnce) {
  show();
  std::vector<std::string> english;
  visibleTexts(*page, english);
  // The title bar says what the sign-in page's says for the same settings.
  EXPECT_EQ(labelText(named("onboarding_language_chip"), "onboarding_language_chip"), "Language: EN");

  clickNamed("onboarding_lang_de");
  EXPECT_EQ(localization->currentLocale(), "de");
  std::vector<std::string> german;
  visibleTexts(*page, german);
  ASSERT_EQ(german.size(), english.size()) << "the same views, relabelled";
  // Only what is the same in every language stays: the languages' own names, the product name,
  // the step position.
  std::set<std::string> invariant{"Kestrune", "1 / 3"};
  for (const auto& language : kOnboardingLanguages) invariant.insert(std::string(language.title));
  for (std::size_t i = 0; i < english.size(); ++i) {
    if (invariant.count(english[i])) continue;
    EXPECT_NE(german[i], english[i]) << "still English after the switch";
  }
  EXPECT_EQ(labelText(named("onboarding_language_chip"), "onboarding_language_chip"), "Sprache: DE");
  auto* marked = dynamic_cast<CustomGroupedListItem*>(&named("onboarding_lang_de"));
  ASSERT_NE(marked, nullptr);
  shot("onboarding_step0_de");

  // The title bar's chip opens the list of the nine languages; it neither switches on its own nor
  // changes under the pointer.
  CustomDialogHost dialogs(*overlay);
  RootNavigator::attach(overlay, &dialogs, {});
  struct Detach {
    Gtk::Overlay* overlay;
    ~Detach() { RootNavigator::detach(overlay); }
  } detach{overlay};
  clickNamed("onboarding_language_chip");
  EXPECT_EQ(localization->currentLocale(), "de");
  EXPECT_EQ(labelText(named("onboarding_language_chip"), "onboarding_language_chip"), "Sprache: DE");
  ASSERT_NE(findByName(*overlay, "language_picker_dialog"), nullptr);
  for (const auto& language : kOnboardingLanguages) {
    auto* row = dynamic_cast<CustomGroupedListItem*>(findByName(*overlay, "language_picker_" + std::string(language.code)));
    ASSERT_NE(row, nullptr) << language.code;
    EXPECT_EQ(row->isSelected(), language.code == "de") << language.code;
  }
  click(*dynamic_cast<CustomGroupedListItem*>(findByName(*overlay, "language_picker_es"))->hover());
  settle();
  EXPECT_EQ(localization->currentLocale(), "es");
  EXPECT_EQ(preferences->getString("locale"), "es") << "remembered for the next start";
  EXPECT_EQ(findByName(*overlay, "language_picker_dialog"), nullptr) << "the list closes";
}

// The highlights beside the steps show their whole titles and descriptions in every language: the
// card has the room for them.
TEST_F(OnboardingScreenTest, TheHighlightsShowTheirWholeTextsInEveryLanguage) {
  show();
  for (const char* language : {"en", "de", "ja", "tr", "fr", "zh"}) {
    SCOPED_TRACE(language);
    localization->setLocale(language);
    settle();
    std::function<void(Gtk::Widget&)> check = [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->get_mapped())
        EXPECT_FALSE(pango_layout_is_ellipsized(label->get_layout()->gobj())) << "cut: " << label->get_text();
      if (auto* container = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : container->get_children()) check(*child);
    };
    check(named("onboarding_highlights"));
  }
}

// The status line under the steps is longer than its column in most languages at the smallest
// window the program allows: it takes more lines instead of an ellipsis, on every step.
TEST_F(OnboardingScreenTest, TheStatusLineShowsWholeInEveryLanguageAtTheSmallestWindow) {
  show(800, 520);
  for (int step = 0; step < OnboardingState::kStepCount; ++step) {
    onboarding->setStep(step);
    for (const auto& language : kOnboardingLanguages) {
      SCOPED_TRACE(std::string(language.code) + ", step " + std::to_string(step));
      localization->setLocale(std::string(language.code));
      settle();
      EXPECT_LE(window->get_allocated_width(), 800);
      auto* line = dynamic_cast<CustomStatusLine*>(&named("onboarding_status_line"));
      ASSERT_NE(line, nullptr);
      Gtk::Label& label = line->label();
      EXPECT_FALSE(pango_layout_is_ellipsized(label.get_layout()->gobj())) << "cut: " << label.get_text();
      int minimum = 0, natural = 0;
      label.get_preferred_height_for_width(label.get_allocated_width(), minimum, natural);
      EXPECT_GE(label.get_allocated_height(), minimum) << "lines clipped: " << label.get_text();
      // The step's badge, and on the display step the densities' badges and descriptions, are whole.
      EXPECT_EQ(test::cutTexts(named("onboarding_step_badge")), "");
      if (step != 1) continue;
      for (AppUiDensity d : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld}) {
        EXPECT_EQ(test::cutTexts(named(std::string("onboarding_density_") + densityName(d))), "");
      }
    }
  }
}

// The title bar's chips (the language and the density) show their whole names at the smallest
// window in every language and density; the bar's title gives way first.
TEST_F(OnboardingScreenTest, TheTitleBarsChipsShowWholeInEveryLanguageAndDensityAtTheSmallestWindow) {
  show(800, 520);
  ThemeController::instance().trackWindow(*window);  // the lengths follow the window, as the program's do
  for (AppUiDensity d : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld}) {
    applyDensity(d);
    for (const auto& language : kOnboardingLanguages) {
      SCOPED_TRACE(std::string(language.code) + ", " + densityName(d));
      localization->setLocale(std::string(language.code));
      settle();
      EXPECT_LE(window->get_allocated_width(), 800);
      EXPECT_EQ(test::cutTexts(named("onboarding_language_chip")), "");
      EXPECT_EQ(test::cutTexts(named("onboarding_density_chip")), "");
      shot(("onboarding_header_800x520_" + std::string(language.code) + "_" + densityName(d)).c_str());
    }
  }
}

// A new step starts at its top, whatever the step before was scrolled to.
TEST_F(OnboardingScreenTest, ANewStepStartsAtItsTop) {
  show(800, 520);
  auto& scroll = dynamic_cast<Gtk::ScrolledWindow&>(named("onboarding_scroll"));
  auto adjustment = scroll.get_vadjustment();
  ASSERT_GT(adjustment->get_upper() - adjustment->get_page_size(), 10) << "the smallest window scrolls";
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  settle();
  onboarding->setStep(1);
  settle();
  EXPECT_EQ(adjustment->get_value(), adjustment->get_lower()) << "step 2 opened where step 1 was scrolled to";
}

TEST_F(OnboardingScreenTest, ThemeAndDensityChoicesGoToTheirOwners) {
  show();
  EXPECT_EQ(labelText(named("onboarding_theme_row"), "onboarding_theme_row"), "Dark Theme");
  auto* segments = dynamic_cast<SegmentedControlBase*>(&named("onboarding_theme_control"));
  ASSERT_NE(segments, nullptr);
  EXPECT_EQ(segments->selectedIndex(), 0) << "dark is in effect";
  click(testing_support::segmentOption(*segments, 1));
  settle();
  EXPECT_EQ(themeChoices, std::vector<bool>{true});
  ThemeController::instance().setTheme(AppTheme::makeLight(true, AppUiDensity::compact));  // what the owner does
  settle();
  EXPECT_EQ(labelText(named("onboarding_theme_row"), "onboarding_theme_row"), "Light Theme");
  shot("onboarding_step0_light");
  ThemeController::instance().setTheme(AppTheme::makeDark(true, AppUiDensity::compact));
  settle();

  clickNamed("desktop_onboarding_next_button");
  // Named as the sign-in page's chip and the settings screen name the densities.
  const char* chipLabels[] = {"Comfort", "Handheld", "Compact"};
  EXPECT_EQ(labelText(named("onboarding_density_chip"), "onboarding_density_chip"), "Compact");
  for (const char* expected : chipLabels) {
    clickNamed("onboarding_density_chip");
    EXPECT_EQ(labelText(named("onboarding_density_chip"), "onboarding_density_chip"), expected);
  }
  clickNamed("onboarding_density_handheld");
  EXPECT_EQ(density, AppUiDensity::handheld);
  EXPECT_EQ(labelText(named("onboarding_density_chip"), "onboarding_density_chip"), "Handheld");
  EXPECT_EQ(onboarding->state().currentStep, 1) << "a choice never moves the wizard";
}

TEST_F(OnboardingScreenTest, WithoutWindowStateTheDensityControlsDoNothing) {
  deps.density = nullptr;
  deps.setUiDensity = nullptr;
  deps.cycleUiDensity = nullptr;
  onboarding->setStep(1);
  show();
  const std::string label = labelText(named("onboarding_density_chip"), "onboarding_density_chip");
  EXPECT_EQ(label, densityChipLabel(activeDensity()));
  clickNamed("onboarding_density_chip");
  clickNamed("onboarding_density_handheld");
  EXPECT_EQ(labelText(named("onboarding_density_chip"), "onboarding_density_chip"), label);
}

// The room as on a machine with a LAN address beside loopback (the harness has loopback only), read
// again as at a start.
void putOnTheLan(room_test::RoomHarness& harness, PairingRoomCubit& room) {
  harness.interfaces = NetworkInterfaceService(
      [] {
        return std::optional(
            std::vector<NetworkInterfaceAddress>{{"lo", "127.0.0.1", true}, {"eth0", "192.168.7.40", false}});
      },
      [] { return std::optional<std::string>("test-host"); });
  room.initializeRoom();
}

TEST_F(OnboardingScreenTest, TheLastStepShowsTheRoomsLiveCodeAndCount) {
  onboarding->setStep(2);
  show();
  // With only loopback no phone can reach the room: it does not claim to be ready.
  EXPECT_EQ(labelText(*page, "onboarding_room_players"), "No Network Phones Can Reach");
  putOnTheLan(harness, *room);
  settle();
  const std::string uri = room->state().encryptedQrToken();
  ASSERT_TRUE(uri.starts_with("kestrune://")) << uri;
  ASSERT_NE(findByName(*page, "onboarding_qr_code"), nullptr);
  EXPECT_EQ(test::decodeQrPng(windowPng("wizard_qr")), uri) << "the code on screen is the room's pairing address";
  EXPECT_EQ(labelText(*page, "onboarding_room_chip"), "Room: " + room->state().payload.hostName);
  EXPECT_EQ(labelText(*page, "onboarding_room_players"), "Room Ready for Connection");
  EXPECT_EQ(labelText(*page, "onboarding_status_line"),
            "Turn devices into gamepads, automatic connection for up to 8 players");

  // A phone joins while the wizard is open.
  room_test::PhoneSimulator phone(0x4101);
  harness.pair(phone);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return room->state().connectedPlayerCount() == 1; }));
  settle();
  EXPECT_EQ(labelText(*page, "onboarding_room_players"), "1 / 8 Players");
  EXPECT_EQ(labelText(*page, "onboarding_status_line"), "1 / 8 Players");

  // A new session: the code on screen follows.
  room->rotateRoomQrCode();
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return room->state().encryptedQrToken() != uri; }));
  settle();
  EXPECT_EQ(test::decodeQrPng(windowPng("wizard_qr_rotated")), room->state().encryptedQrToken());
}

TEST_F(OnboardingScreenTest, PhonesOnTheNetworkCanBeInvitedThreeAtMost) {
  onboarding->setStep(2);
  show();
  // With only loopback the group says that no network is up and what to do, instead of looking.
  ASSERT_NE(findByName(*page, "onboarding_radar_no_network"), nullptr);
  EXPECT_EQ(findByName(*page, "onboarding_radar_searching"), nullptr);
  {
    std::vector<std::string> told;
    visibleTexts(named("onboarding_radar_no_network"), told);
    EXPECT_EQ(told, (std::vector<std::string>{AppStringAccessors::desktopNoLanTitle(), AppStringAccessors::desktopNoLanBody()}));
  }
  putOnTheLan(harness, *room);
  settle();
  // No phone heard yet: the group the step's text points at is there, and says it is looking.
  ASSERT_NE(findByName(*page, "onboarding_radar_searching"), nullptr);
  EXPECT_EQ(findByName(*page, "onboarding_radar_no_network"), nullptr);
  EXPECT_EQ(findByName(*page, "onboarding_device_0"), nullptr);
  std::vector<std::string> lead;
  visibleTexts(*page, lead);
  for (const std::string& text : lead) EXPECT_EQ(text.find("on the right"), std::string::npos) << text;
  std::vector<std::unique_ptr<room_test::PhoneSimulator>> phones;
  const char* names[] = {"Zoe", "Ari", "Mika", "Noa"};
  for (int i = 0; i < 4; ++i) {
    phones.push_back(std::make_unique<room_test::PhoneSimulator>(0x4200 + i, "127.0.0." + std::to_string(21 + i)));
    phones.back()->sendJson({{"t", "lan_beacon"}, {"id", std::string("radar-") + names[i]}, {"n", names[i]},
                             {"m", i == 0 ? "Pixel 8" : ""}, {"lp", phones.back()->port()}},
                            harness.roomPort);
  }
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return room->state().discoveredDevices.size() == 4; }));
  settle();
  ASSERT_NE(findByName(*page, "onboarding_radar"), nullptr);
  EXPECT_EQ(findByName(*page, "onboarding_radar_searching"), nullptr) << "the phones replace the placeholder";
  EXPECT_EQ(findByName(*page, "onboarding_device_3"), nullptr) << "only the first three are offered";
  const LanDiscoveredDevice first = room->state().discoveredDevices.front();
  std::vector<std::string> texts;
  visibleTexts(named("onboarding_device_0"), texts);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], first.effectiveDisplayName());
  EXPECT_EQ(texts[1], first.deviceModelName.empty() ? first.localAddress : first.deviceModelName + "  " + first.localAddress);
  shot("onboarding_step2_radar");

  room_test::PhoneSimulator* invited = nullptr;
  for (auto& phone : phones)
    if (phone->address() == first.localAddress) invited = phone.get();
  ASSERT_NE(invited, nullptr);
  invited->received.clear();
  kestrune::testing::ToastWatch toastList(getIt().get<SnackbarService>());
  clickNamed("onboarding_invite_0");
  const auto& shown = toastList.items();
  // The toast follows the click; a loaded machine may need a few turns of the loop to show it.
  kestrune::testing::RunMainLoopUntil([&] { return !shown.empty(); });
  ASSERT_EQ(shown.size(), 1u) << "one toast for the invite";
  EXPECT_EQ(shown[0]->message, "Connection invite sent to " + first.effectiveDisplayName() + ".");
  EXPECT_FALSE(invited->waitFor(1, room_test::jsonType("lan_invite")).empty()) << "the room called the phone";
  EXPECT_EQ(onboarding->state().currentStep, 2);
}

}  // namespace
}  // namespace kestrune
