/*
 * Checks that the style sheet generated for a theme and window size is accepted by GTK, carries
 * the expected lengths and colours, and reaches real widgets. The style sheet tests call the
 * generator directly and collect GTK's parsing errors, the controller tests change one shared
 * theme and count signals, and the font and typography tests ask Pango which font a label gets.
 * The theme controller and the GTK settings outlive each test, so handlers that capture locals are
 * disconnected before the test returns.
 */
#include <gtest/gtest.h>

#include "app/core/theme/kit_css_generator.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_grouped_list.h"
#include "app/core/views/custom_inputs.h"
#include "tests/app/kit/kit_test_support.h"
#include "tests/support/locale_scope.h"

namespace kestrune {
namespace {

using testing_support::Stage;
using testing_support::ThemeScope;

// Walks 2 brightnesses, 2 motion settings, 3 densities and 2 window sizes, which makes 24 style
// sheets. The trace names brightness, motion and density but not the window size.
TEST(KitCss, EveryThemeDensityAndMotionParsesInGtk) {
  for (bool light : {false, true})
    for (bool reduce : {false, true})
      for (auto d : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld})
        for (WindowMetrics m : {WindowMetrics{1920, 1080, 1}, WindowMetrics{800, 520, 1}}) {
          SCOPED_TRACE(std::string(light ? "light " : "dark ") + (reduce ? "reduced " : "") + densityName(d));
          const auto css = generateKitCss(AppTheme{light, reduce, d}, ResponsiveScale::of(logicalScreenSize(m), d));
          auto provider = Gtk::CssProvider::create();
          // Keeps the first error alone, since one broken rule can set off further errors behind
          // it. GTK counts lines from 0, hence the + 1 in the message.
          std::string firstError;
          provider->signal_parsing_error().connect([&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& e) {
            if (firstError.empty())
              firstError = "line " + std::to_string(section->get_start_line() + 1) + ": " + e.what();
          });
          provider->load_from_data(css);
          EXPECT_EQ(firstError, "");
        }
}

// gtk_init puts the user's locale in force, and a German desktop writes 10.5 as "10,5": GTK then
// rejects the length ("10,50px") and the window loses its look. Every style sheet the kit writes is
// the same text as under C, and GTK takes all of it.
TEST(KitCss, GtkTakesEveryStyleSheetUnderADecimalCommaLocale) {
  // The name labels a failure; the css is compared as text between the two locales and then
  // parsed.
  struct Sheet {
    std::string name, css;
  };
  // Window sizes off the design size, so lengths have decimals.
  auto sheets = [] {
    // Builds the same sheets in the same order on each call, which lets the test compare the two
    // runs index by index.
    std::vector<Sheet> out;
    for (bool light : {false, true})
      for (auto d : {AppUiDensity::compact, AppUiDensity::comfortable, AppUiDensity::handheld})
        for (WindowMetrics m : {WindowMetrics{1366, 768, 1}, WindowMetrics{913, 577, 1}})
          out.push_back({std::string(light ? "light " : "dark ") + densityName(d) + " " +
                             std::to_string(static_cast<int>(m.physicalWidth)),
                         generateKitCss(AppTheme{light, false, d}, ResponsiveScale::of(logicalScreenSize(m), d))});
    // Negative, fractional and translucent values each pass through number formatting, so a comma
    // in any of them would show up in the text.
    const BoxShadow shadow{Argb(0x80102030), 0.5, 1.25, 6.75, -0.5};
    out.push_back({"shadow and colour", "* { box-shadow: " + shadow.css() + "; color: " +
                                            Argb(0x59ffffff).withOpacity(0.333).css() + "; }"});
    TextStyle text;
    text.family = "Space Grotesk";
    text.letterSpacing = -0.35;
    out.push_back({"text style", "* { " + textStyleCss(text, 13.37) + " }"});
    return out;
  };
  // Must be built before the locale changes: this is the reference text with a decimal point.
  const std::vector<Sheet> underC = sheets();
  test::LocaleScope german("de_DE.UTF-8");
  // The locale may not be installed on the machine; the test is then skipped instead of comparing
  // two equal runs.
  KESTRUNE_SKIP_WITHOUT_LOCALE(german, "de_DE.UTF-8");
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale really is in force";
  const std::vector<Sheet> underGerman = sheets();
  // Fatal, because the loop indexes both vectors with the same i.
  ASSERT_EQ(underGerman.size(), underC.size());
  for (std::size_t i = 0; i < underC.size(); ++i) {
    SCOPED_TRACE(underC[i].name);
    EXPECT_EQ(underGerman[i].css, underC[i].css);
    auto provider = Gtk::CssProvider::create();
    std::string firstError;
    provider->signal_parsing_error().connect([&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& e) {
      if (firstError.empty()) firstError = "line " + std::to_string(section->get_start_line() + 1) + ": " + e.what();
    });
    // Loading may both emit the signal and throw. The signal's message comes first and names the
    // line, so the exception's text is used as a fallback.
    try {
      provider->load_from_data(underGerman[i].css);
    } catch (const Glib::Error& e) {
      if (firstError.empty()) firstError = e.what();
    }
    EXPECT_EQ(firstError, "");
  }
  // A widget's own CSS (loaded as it is built; the test program fails on GTK's "Theme parsing
  // error", see tests/support/gtk_test_main.cpp).
  Gtk::Label child("x");
  // The four insets have fractions, so the CSS this row writes for itself is also formatted while
  // the German locale is in force.
  Stage stage(*CustomGroupedListItem::custom(child, Insets{10.5, 3.25, 7.75, 0.125}));
}

// Looks for exact pieces of the generated text, so the number format matters as well as the value:
// 25.5 has to appear as 25.50px.
TEST(KitCss, LengthsColoursAndMotionFollowTheTheme) {
  // 1280 x 800 is the design size, so the window adds no scaling and the 25.5 below is 30 times
  // the compact factor 0.85.
  const auto compact = generateKitCss(AppTheme::makeDark(false, AppUiDensity::compact),
                                      ResponsiveScale::of({1280, 800}, AppUiDensity::compact));
  // Minimum button height 30.h: 25.5 in compact at the design size.
  EXPECT_NE(compact.find(".kit-elevated-button { min-height: 25.50px"), std::string::npos);
  EXPECT_NE(compact.find("background-color: rgba(255,0,50,1)"), std::string::npos);  // dark accent
  EXPECT_NE(compact.find("300ms"), std::string::npos);

  const auto small = generateKitCss(AppTheme::makeLight(true, AppUiDensity::handheld),
                                    ResponsiveScale::of({800, 520}, AppUiDensity::handheld));
  // 30 x 0.75 x 1.16 in the smallest window.
  EXPECT_NE(small.find(".kit-elevated-button { min-height: 26.10px"), std::string::npos);
  EXPECT_NE(small.find("background-color: rgba(211,0,42,1)"), std::string::npos);  // light accent
  // The needle ends in a space, as a duration does when more of a transition follows it.
  EXPECT_EQ(small.find("ms "), std::string::npos) << "reduced motion leaves no transition";
  // The off track of a switch is a fixed colour per brightness.
  EXPECT_NE(small.find("rgba(203,213,225,1)"), std::string::npos);
}

TEST(ThemeController, RegeneratesOnThemeAndScaleChangesOnly) {
  auto& theme = ThemeController::instance();
  // Starts from a known theme with reduced motion, so the first setTheme below passes an equal
  // value.
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  // Each regeneration tells the views that paint themselves.
  int regenerations = 0;
  sigc::connection counted = theme.signal_changed().connect([&] { ++regenerations; });
  theme.setTheme(AppTheme::makeDark(true, AppUiDensity::compact));
  EXPECT_EQ(regenerations, 0);
  theme.setTheme(AppTheme::makeDark(true, AppUiDensity::handheld));
  EXPECT_EQ(regenerations, 1);
  EXPECT_EQ(activeDensity(), AppUiDensity::handheld);
  // Handheld scales by 1.16, so a width of 10 becomes 11.6. The helper reads the active scale,
  // which shows that the new theme has reached it.
  EXPECT_NEAR(NumericPaddingExtension::w(10), 11.6, 1e-9);

  theme.setWindowMetrics(WindowMetrics{1000, 700, 1});
  testing_support::pump();
  EXPECT_EQ(regenerations, 2);
  // The window is 1000 / 1280 = 0.78125 of the design width and 700 / 800 = 0.875 of its height;
  // the smaller ratio counts and is then multiplied by the handheld factor.
  EXPECT_NEAR(theme.scale().scaleMin, 0.78125 * 1.16, 1e-9);
  // One pixel more moves the ratio from 0.78125 to about 0.78203.
  theme.setWindowMetrics(WindowMetrics{1001, 700, 1});  // below the regeneration step
  testing_support::pump();
  EXPECT_EQ(regenerations, 2);
  // The handler holds a reference to a local counter while the controller lives on, so it goes
  // before the test ends. Resetting the metrics afterwards keeps later tests from inheriting this
  // window size.
  counted.disconnect();
  theme.setWindowMetrics(std::nullopt);
  testing_support::pump();
}

TEST(ThemeController, ADensityChangeLeavesTheBaseThemeAlone) {
  // Every write of the dark preference has GTK load its base theme again and restyle everything.
  auto& theme = ThemeController::instance();
  ThemeScope scope(AppTheme::makeDark(true, AppUiDensity::compact));
  auto settings = Gtk::Settings::get_default();
  ASSERT_TRUE(settings);
  int darkWrites = 0, motionWrites = 0;
  // Counts change notifications of the GTK settings themselves, so a write that the controller
  // makes on its own account is seen too.
  auto dark = settings->property_gtk_application_prefer_dark_theme().signal_changed().connect([&] { ++darkWrites; });
  auto motion = settings->property_gtk_enable_animations().signal_changed().connect([&] { ++motionWrites; });
  theme.setTheme(AppTheme::makeDark(true, AppUiDensity::handheld));
  theme.setTheme(AppTheme::makeDark(true, AppUiDensity::comfortable));
  EXPECT_EQ(darkWrites, 0);
  EXPECT_EQ(motionWrites, 0);
  // The first real change of brightness: exactly one notification, not one for each earlier theme
  // change.
  theme.setTheme(AppTheme::makeLight(true, AppUiDensity::comfortable));
  EXPECT_EQ(darkWrites, 1);
  EXPECT_FALSE(settings->property_gtk_application_prefer_dark_theme().get_value());
  // The first argument is reduced motion, the opposite of GTK's property: false here turns
  // animations on.
  theme.setTheme(AppTheme::makeLight(false, AppUiDensity::comfortable));
  EXPECT_EQ(motionWrites, 1);
  EXPECT_TRUE(settings->property_gtk_enable_animations().get_value());
  dark.disconnect();
  motion.disconnect();
}

TEST(BundledFonts, FamiliesResolveToTheBundle) {
  // The temporary label is gone after this statement; the RefPtr keeps its Pango context alive.
  auto context = Gtk::Label().get_pango_context();
  for (const char* family : {"Space Grotesk", "Inter", "JetBrains Mono", "Material Icons Round", "FontAwesomeSolid"}) {
    SCOPED_TRACE(family);
    Pango::FontDescription desc;
    desc.set_family(family);
    // Pango counts sizes in 1/PANGO_SCALE of a point, so this asks for 12 points.
    desc.set_size(12 * PANGO_SCALE);
    auto font = context->load_font(desc);
    ASSERT_TRUE(font);
    // Pango answers a request for a missing family with a substitute instead of an error, so the
    // loaded font is asked for its own family.
    auto described = font->describe();
    std::string got = described.get_family();
    EXPECT_EQ(got, family == std::string("FontAwesomeSolid") ? "FontAwesomeSolid" : family);
  }
}

// The font Pango gets for a label as it sits in a kit window: the window's base font must not
// cover the typography of the kit's texts.
TEST(Typography, KitTextsGetTheirOwnStyleInsideAKitWindow) {
  const Argb ink = ThemeController::instance().colors().textPrimary;
  Gtk::OffscreenWindow window;
  window.get_style_context()->add_class("kit-window");
  Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
  window.add(page);
  // Managed widgets belong to the container they are packed into, so these go away with the page.
  auto* dialog = Gtk::make_managed<CustomDialog>(DialogOptions{.title = "Remove layout?", .message = std::string("Gone.")});
  auto* list = Gtk::make_managed<CustomGroupedList>(std::vector<Gtk::Widget*>{CustomGroupedListItem::standard({"Row title", std::nullopt, {}})});
  auto* field = Gtk::make_managed<CustomTextField>(TextFieldOptions{.label = "Display name"});
  auto* plain = Gtk::make_managed<Gtk::Label>("plain");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{dialog, list, field, plain}) page.pack_start(*w, Gtk::PACK_SHRINK);

  struct Case {
    std::string what;
    Gtk::Label* label;
    TextStyle want;
  };
  // Gives null both when no widget has the name and when it is not a label; the loop at the end
  // reports either before using the pointer.
  auto labelNamed = [&](Gtk::Widget& root, const char* name) { return dynamic_cast<Gtk::Label*>(testing_support::findByName(root, name)); };
  auto labelWithClass = [](Gtk::Widget& root, const char* cls) {
    // Searches depth first and returns the first match. A lambda cannot name itself, so the
    // recursion goes through a std::function.
    std::function<Gtk::Label*(Gtk::Widget&)> find = [&](Gtk::Widget& w) -> Gtk::Label* {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w); l && l->get_style_context()->has_class(cls)) return l;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children())
          if (auto* found = find(*child)) return found;
      return nullptr;
    };
    return find(root);
  };
  std::vector<Case> cases{
      {"dialog title", labelNamed(*dialog, "custom_dialog_title"), AppTypography::titleMd(ink)},
      {"dialog message", labelNamed(*dialog, "custom_dialog_message"), AppTypography::bodyBase(ink)},
      {"row title", labelWithClass(*list, "kit-row-title"), AppTypography::bodyBase(ink).withWeight(600)},
      {"field caption", &field->caption(), AppTypography::labelMd(ink)},
      {"plain label", plain, AppTypography::bodyBase(ink)},
  };
  // Pairs the name after "text-" in a CSS class with the function that gives the same style in
  // code, so the style sheet and the C++ values are held to each other.
  const std::pair<const char*, TextStyle (*)(Argb)> classes[] = {
      {"displayLg", AppTypography::displayLg},       {"headlineMd", AppTypography::headlineMd},
      {"titleMd", AppTypography::titleMd},           {"titleSm", AppTypography::titleSm},
      {"bodyBold", AppTypography::bodyBold},         {"bodyBase", AppTypography::bodyBase},
      {"captionSm", AppTypography::captionSm},       {"labelMd", AppTypography::labelMd},
      {"telemetryMonoMd", AppTypography::telemetryMonoMd}, {"telemetryMonoSm", AppTypography::telemetryMonoSm}};
  for (const auto& [name, style] : classes) {
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->get_style_context()->add_class(std::string("text-") + name);
    page.pack_start(*label, Gtk::PACK_SHRINK);
    cases.push_back({std::string(".text-") + name, label, style(ink)});
  }
  window.show_all();
  // The labels are all in the window by now; the main loop has to run so that their styles are
  // resolved before the fonts are read.
  testing_support::pump();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.label, nullptr);
    const auto desc = c.label->get_pango_context()->get_font_description();
    EXPECT_EQ(std::string(desc.get_family()), c.want.family);
    // GTK hands Pango the CSS pixel size in points (96 pixels to 72 points).
    const double size = double(desc.get_size()) / PANGO_SCALE * (desc.get_size_is_absolute() ? 1.0 : 96.0 / 72.0);
    EXPECT_NEAR(size, readableTextSize(c.want.size), 0.01);  // the smallest styles stop at 11 px
    EXPECT_EQ(int(desc.get_weight()), c.want.weight);
    // The family really opens: no fallback face stands in for it.
    auto font = c.label->get_pango_context()->load_font(desc);
    ASSERT_TRUE(font);
    EXPECT_EQ(std::string(font->describe().get_family()), c.want.family);
  }
}

// Packed without expanding, each label is as wide as its text needs. A digit 1 narrower than an 8
// would make the widths differ, and a changing reading would jitter.
TEST(TabularFigures, MonoReadingsKeepTheirWidth) {
  Gtk::Label a("88.8"), b("11.1");
  for (auto* l : {&a, &b}) l->get_style_context()->add_class("text-telemetryMonoSm");
  Gtk::Box box;
  box.pack_start(a, Gtk::PACK_SHRINK);
  box.pack_start(b, Gtk::PACK_SHRINK);
  Stage stage(box, 200, 50);
  EXPECT_EQ(a.get_allocated_width(), b.get_allocated_width());
}

}  // namespace
}  // namespace kestrune
