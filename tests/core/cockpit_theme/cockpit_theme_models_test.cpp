/*
 * Checks how a cockpit theme is read from JSON, written back as a manifest and resolved into the
 * look of single elements. Inputs pass through read(), which gives an empty optional when the
 * reader refuses a theme. Bad input is handled in three ways: numbers out of range are clamped,
 * wrong types in strict fields refuse the theme, and lenient fields convert the value or fall
 * back. The later tests cover the built-in themes, their translated texts, colour parsing and
 * copying with changes. Translations are swapped through the fixture, which holds the string
 * catalogue for the length of a test.
 */
#include "core/src/cockpit_theme/cockpit_theme_models.h"

#include <gtest/gtest.h>

#include "core/src/localization/app_strings.h"
#include "core/src/localization/string_catalogue.h"

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;
using E = CockpitElementId;

// Json::parse throws on malformed text, so the literals must be valid JSON. An empty result
// therefore means that the theme reader refused the content.
std::optional<CockpitThemeModel> read(const char* json) { return CockpitThemeModel::fromJson(Json::parse(json)); }

class ThemeTest : public ::testing::Test {
 protected:
  // Installs a German table that may be partial; keys it lacks keep giving the built-in text, as
  // BuiltInTextsFollowTheCatalogue shows.
  void useTranslations(const char* json) {
    texts_.catalogue().replace("de", TranslationTable(nlohmann::json::parse(json)));
  }

 private:
  // gtest builds a new fixture object for each test, so this is created and destroyed once per
  // test.
  ScopedStringCatalogue texts_;
};

TEST_F(ThemeTest, EmptyObjectReadsAsTheDefaults) {
  auto theme = read("{}");
  ASSERT_TRUE(theme);
  // Shows that the reader's defaults agree with the model's own initial values. The checks below
  // pin some of these values, because both sides could otherwise change together unnoticed.
  EXPECT_EQ(*theme, CockpitThemeModel{});
  EXPECT_EQ(theme->id, "default_telemetry");
  EXPECT_EQ(theme->title, "Kestrune Carbon");
  EXPECT_EQ(theme->faceButtonRadius, 999);
  EXPECT_EQ(theme->background, CockpitCanvasBackgroundStyle{});
  EXPECT_FALSE(theme->embeddedLayout);
  EXPECT_TRUE(theme->isPublic);
  EXPECT_FALSE(theme->isOfficial);
}

TEST_F(ThemeTest, NumbersAreClampedToTheirRanges) {
  struct Case {
    const char* name;
    const char* json;
    // A pointer to member lets each row name the field it is about; the loop reads it with .* from
    // the decoded theme.
    double CockpitThemeModel::*field;
    double expected;
  };
  // Values beyond a limit move to that limit instead of refusing the theme: 2000 becomes 999, -5
  // becomes 0 and an opacity of 0 becomes 0.2. Integers are accepted for real-valued fields.
  const Case cases[] = {
      {"face radius above", R"({"faceButtonRadius":2000})", &CockpitThemeModel::faceButtonRadius, 999},
      {"face radius below", R"({"faceButtonRadius":-5})", &CockpitThemeModel::faceButtonRadius, 0},
      {"dpad radius", R"({"dpadRadius":60})", &CockpitThemeModel::dpadRadius, 48},
      {"shoulder radius as integer", R"({"shoulderRadius":7})", &CockpitThemeModel::shoulderRadius, 7},
      {"system radius keeps fully rounded", R"({"systemButtonRadius":999})", &CockpitThemeModel::systemButtonRadius, 999},
      {"system radius above", R"({"systemButtonRadius":5000})", &CockpitThemeModel::systemButtonRadius, 999},
      {"border width", R"({"borderWidth":9})", &CockpitThemeModel::borderWidth, 4},
      {"opacity", R"({"buttonOpacity":0})", &CockpitThemeModel::buttonOpacity, 0.2},
  };
  for (const auto& c : cases) {
    auto theme = read(c.json);
    ASSERT_TRUE(theme) << c.name;
    EXPECT_EQ((*theme).*(c.field), c.expected) << c.name;
  }
  // Nested objects have limits of their own. The same border width of 9 ends at 5 in an element
  // override but at 4 in the theme, and an override's radius may reach 64 where the theme's
  // dpadRadius stops at 48.
  auto nested = read(R"({"background":{"dimOpacity":1.5,"blurSigma":-1,"shellScreenFrame":{"left":0,"width":2,"borderRadius":99}},
                         "elementOverrides":{"dpad":{"borderWidth":9,"opacity":0.01,"borderRadius":100}}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->background.dimOpacity, 0.9);
  EXPECT_EQ(nested->background.blurSigma, 0);
  ASSERT_TRUE(nested->background.shellScreenFrame);
  EXPECT_EQ(nested->background.shellScreenFrame->left, 0.05);
  EXPECT_EQ(nested->background.shellScreenFrame->width, 0.9);
  EXPECT_EQ(nested->background.shellScreenFrame->borderRadius, 48);
  // The top was not given, so it keeps its default although its sibling values were set and
  // clamped.
  EXPECT_EQ(nested->background.shellScreenFrame->top, 0.14);
  const auto* dpad = nested->overrideFor(E::dpad);
  // overrideFor returns a null pointer for an element without an override, so this check must come
  // before the pointer is used.
  ASSERT_NE(dpad, nullptr);
  EXPECT_EQ(dpad->borderWidth, 5);
  EXPECT_EQ(dpad->opacity, 0.15);
  EXPECT_EQ(dpad->borderRadius, 64);
}

TEST_F(ThemeTest, AValueOfTheWrongTypeMakesTheThemeUnreadable) {
  // One wrong type refuses the theme as a whole, however deep it sits; the field is not dropped or
  // converted. The text "10" is no number and the number 1 is no boolean here.
  const char* cases[] = {
      R"({"description":5})",
      R"({"dpadRadius":"10"})",
      R"({"surfaceStyle":3})",
      R"({"isOfficial":"yes"})",
      R"({"version":"1"})",
      R"({"downloads_count":"5"})",
      R"({"labelColorHex":123})",
      R"({"useColorCodedFaceButtons":1})",
      R"({"background":{"dimOpacity":"0.4"}})",
      R"({"background":{"type":1}})",
      R"({"background":{"shellScreenFrame":{"badgeLabel":7}}})",
      R"({"elementOverrides":{"dpad":{"borderWidth":"2"}}})",
      R"({"elementOverrides":{"dpad":{"fillColorHex":false}}})",
      R"({"embeddedLayout":{"orientation":1}})",
      R"([1,2])",
  };
  for (const char* json : cases) EXPECT_FALSE(read(json)) << json;
}

TEST_F(ThemeTest, LenientFieldsTakeAnyValueOrFallBack) {
  // For the enum fields the type is strict but the name is not: surfaceStyle 3 refuses the theme
  // in the test above, while the unknown text "chrome" falls back to glass. A background or layout
  // that is no object is treated as absent.
  auto theme = read(R"({"id":5,"title":true,"slug":"x","surfaceStyle":"chrome","stickStyle":"arcadeBall",
                        "tags":[1,"a",null],"background":"none","embeddedLayout":7,
                        "elementOverrides":{"leftStick":{"shape":"hexagon"},"rightStick":{"shape":4,"surfaceStyle":"flat"},
                                            "leftTrigger":{"shape":"pill"},"dpad":5}})");
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->id, "5");
  EXPECT_EQ(theme->title, "true");
  EXPECT_EQ(theme->surfaceStyle, CockpitSurfaceStyle::glass);
  EXPECT_EQ(theme->stickStyle, CockpitStickStyle::arcadeBall);
  // Tags are converted to text one by one, so even a null stays in the list, as the word "null".
  EXPECT_EQ(theme->tags, (std::vector<std::string>{"1", "a", "null"}));
  EXPECT_EQ(theme->background, CockpitCanvasBackgroundStyle{});
  EXPECT_FALSE(theme->embeddedLayout);
  ASSERT_EQ(theme->elementOverrides.size(), 2u) << "unknown elements and non-objects are dropped";
  // Overrides keep the order of the input, which is why they can be checked by index.
  EXPECT_EQ(theme->elementOverrides[0].first, E::leftStick);
  // An unknown shape name becomes a circle, whereas a shape that is not text, like the 4 of the
  // right stick, leaves the shape unset and keeps the other fields of that override.
  EXPECT_EQ(theme->elementOverrides[0].second.shape, CockpitButtonShape::circle);
  EXPECT_EQ(theme->elementOverrides[1].second.shape, std::nullopt);
  EXPECT_EQ(theme->elementOverrides[1].second.surfaceStyle, CockpitSurfaceStyle::flat);
}

TEST_F(ThemeTest, CatalogueRowsAreReadBeforeTheirManifest) {
  // A catalogue row carries its own snake_case columns beside the manifest in theme_data. A column
  // wins where both give a value, as with the id, author and tags; the manifest supplies what the
  // row lacks, here the slug and dpadRadius.
  auto theme = read(R"({"id":"row-id","author_name":"Row Author","downloads_count":41.7,"likes_count":3,
                        "is_official":true,"package_url":"https://x/p.kttheme","tags":["row"],
                        "embedded_layout":{"orientation":"portrait"},
                        "theme_data":{"id":"manifest-id","authorName":"Manifest Author","slug":"neon",
                                      "tags":["manifest"],"dpadRadius":3,"isOfficial":false,
                                      "packageDownloadUrl":"https://y"}})");
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->id, "row-id");
  EXPECT_EQ(theme->authorName, "Row Author");
  EXPECT_EQ(theme->slug, "neon");
  // A fractional counter is cut, not rounded: 41.7 gives 41.
  EXPECT_EQ(theme->downloadsCount, 41);
  EXPECT_EQ(theme->likesCount, 3);
  // The column's true beats the manifest's false, so the manifest does not decide whether a listed
  // theme is official.
  EXPECT_TRUE(theme->isOfficial);
  EXPECT_EQ(theme->packageDownloadUrl, "https://x/p.kttheme");
  EXPECT_EQ(theme->tags, std::vector<std::string>{"row"});
  EXPECT_EQ(theme->dpadRadius, 3);
  ASSERT_TRUE(theme->embeddedLayout);
  EXPECT_EQ(theme->embeddedLayout->orientation, CockpitOrientation::portrait);

  // Without an object in theme_data, the row itself is read for manifest keys, so dpadRadius is
  // found at the top level.
  auto flat = read(R"({"theme_data":"not an object","author_name":"A","dpadRadius":4})");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->authorName, "A");
  EXPECT_EQ(flat->dpadRadius, 4) << "read as if the row were the manifest";
}

TEST_F(ThemeTest, LocalPathsAreNeverTakenFromTheInput) {
  // Local paths describe files on this machine, so a value for them in the JSON is ignored without
  // refusing the theme. The image address and the asset name are ordinary theme data and are still
  // read.
  auto theme = read(R"({"localExtractedDir":"/home/u","localPreviewImagePath":"/etc/passwd",
                        "background":{"localImagePath":"/home/u/.ssh/id_ed25519","imageUrl":"background.webp"},
                        "elementOverrides":{"dpad":{"normalImageAsset":"assets/d.png",
                                                    "resolvedNormalImagePath":"/etc/shadow",
                                                    "resolvedPressedImagePath":"/etc/shadow"}}})");
  ASSERT_TRUE(theme);
  EXPECT_FALSE(theme->localExtractedDir);
  EXPECT_FALSE(theme->localPreviewImagePath);
  EXPECT_FALSE(theme->background.localImagePath);
  EXPECT_EQ(theme->background.imageUrl, "background.webp");
  const auto* dpad = theme->overrideFor(E::dpad);
  ASSERT_NE(dpad, nullptr);
  EXPECT_FALSE(dpad->resolvedNormalImagePath);
  EXPECT_FALSE(dpad->resolvedPressedImagePath);
  // With no resolved file, the visuals carry the asset name as the manifest gives it.
  EXPECT_EQ(theme->resolveElementVisuals(E::dpad).normalImagePath, "assets/d.png");
}

TEST_F(ThemeTest, ManifestHasTheFixedKeyOrderAndNoLocalOrCounterKeys) {
  // Fills in a counter and local paths, which the manifest must leave out, and a description,
  // which it writes when set.
  CockpitThemeModel theme;
  theme.description = "d";
  theme.downloadsCount = 9;
  theme.localExtractedDir = "/tmp/x";
  theme.background.localImagePath = "/tmp/x/background.webp";
  // An empty address is expected to be left out of the background instead of being written as
  // empty text.
  theme.background.imageUrl = "";
  theme.elementOverrides.push_back({E::faceButtons, CockpitElementThemeStyle{.shape = CockpitButtonShape::pill,
                                                                              .opacity = 0.5,
                                                                              .resolvedNormalImagePath = "/tmp/a"}});
  const Json manifest = theme.toManifestJson();
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so the collected keys show the order in which they
  // were written. The default nlohmann::json would sort them by name and hide a change.
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "format", "version", "id", "slug", "title", "authorName", "category", "description",
                      "background", "surfaceStyle", "faceButtonShape", "faceButtonRadius", "dpadStyle", "dpadRadius",
                      "stickStyle", "shoulderRadius", "systemButtonRadius", "touchpadRadius", "buttonFillColorHex",
                      "buttonPressedFillColorHex", "buttonBorderColorHex", "primaryAccentColorHex", "labelColorHex",
                      "borderWidth", "buttonOpacity", "useColorCodedFaceButtons", "northButtonColorHex",
                      "southButtonColorHex", "eastButtonColorHex", "westButtonColorHex", "elementOverrides", "tags",
                      "isOfficial", "isPublic"}));
  EXPECT_EQ(manifest["format"], "kttheme");
  EXPECT_EQ(manifest["faceButtonRadius"].dump(), "999.0") << "reals are written as reals";
  EXPECT_EQ(manifest["background"].dump(),
            R"({"type":"gradient","primaryColorHex":"#090C12","secondaryColorHex":"#111726",)"
            R"("accentGlowColorHex":"#E11D48","dimOpacity":0.25,"blurSigma":0.0,"overlayPattern":"dotGrid"})");
  // An override writes just the fields that are set. The resolved path is missing although it was
  // set, because it is local to this machine.
  EXPECT_EQ(manifest["elementOverrides"].dump(), R"({"faceButtons":{"shape":"pill","opacity":0.5}})");
}

TEST_F(ThemeTest, BuiltInThemesSurviveTheManifestRoundTrip) {
  const auto themes = CockpitThemeModel::builtInThemes();
  ASSERT_EQ(themes.size(), 6u);
  for (const auto& theme : themes) {
    // Dumping and parsing again makes the trip go through text, as with a stored manifest. Since
    // the reader clamps, a built-in value outside its range would come back changed and fail the
    // comparison: a borderWidth of 6 would return as 4.
    auto back = CockpitThemeModel::fromJson(Json::parse(theme.toManifestJson().dump()));
    ASSERT_TRUE(back) << theme.id;
    // An embedded layout comes back as the layout reader gives it (short decimals: 4/3 -> 1.3333).
    auto expected = theme;
    if (theme.embeddedLayout) expected.embeddedLayout = CockpitLayoutConfig::fromJson(theme.embeddedLayout->toJson());
    EXPECT_EQ(*back, expected) << theme.id;
  }
  // The Wii theme's fully rounded system buttons stay fully rounded after a round trip.
  EXPECT_EQ(themes[5].id, "wii_remote_gloss_white");
  EXPECT_EQ(themes[5].systemButtonRadius, 999);
  const auto& shell = themes[1];
  ASSERT_TRUE(shell.embeddedLayout);
  ASSERT_TRUE(shell.background.shellScreenFrame);
  EXPECT_EQ(shell.background.shellScreenFrame->borderRadius, 14);
  // The built-in held in memory keeps the exact ratio; the shortened decimals appear once a layout
  // has been written and read.
  EXPECT_EQ(shell.embeddedLayout->touchpadLayout.placementOf(E::touchpad).aspectRatio, 4.0 / 3.0);
  // The position of an entry is part of the layout, so it is checked by index: the touchpad is at
  // index 13 here and at index 8 in the layout with a touchpad.
  EXPECT_EQ(shell.embeddedLayout->touchpadlessLayout.entries()[13].first, E::touchpad);
  EXPECT_EQ(shell.embeddedLayout->touchpadLayout.entries()[8].first, E::touchpad);
}

TEST_F(ThemeTest, BuiltInTextsFollowTheCatalogue) {
  // Taken before the translations are installed. The returned themes hold finished texts, so this
  // list stays English and can serve as the reference below.
  const auto english = CockpitThemeModel::builtInThemes();
  // Two calls must give equal lists, so a built-in may not contain anything that differs per call,
  // such as a generated id.
  EXPECT_EQ(english, CockpitThemeModel::builtInThemes());
  EXPECT_EQ(english[0].title, "Kestrune Carbon Telemetry");
  EXPECT_EQ(english[5].description,
            "Glossy white Wii Remote shell aesthetic with blue HOME LED ring and vertical A/B + 1/2 button layout.");
  // The other keys are missing in this language.
  useTranslations(R"({"cockpitThemes.defaultThemeTitle": "Kestrune Karbon",
                      "cockpitThemes.wiiRemoteThemeDesc": "Wei\u00DF"})");
  auto german = CockpitThemeModel::builtInThemes();
  EXPECT_EQ(german[0].title, "Kestrune Karbon");
  // The escape in the raw string above is decoded by the JSON parser, this one by the compiler;
  // both give the same UTF-8 letter.
  EXPECT_EQ(german[5].description, "Wei\u00DF");
  EXPECT_EQ(german[1].title, "Nintendo 3DS Metallic Shell");
  // Overwriting the German texts with the English ones leaves the remaining fields to be compared.
  // It changes the list, so the checks of the German texts must come first.
  for (std::size_t i = 0; i < german.size(); ++i) {
    german[i].title = english[i].title;
    german[i].description = english[i].description;
    EXPECT_EQ(german[i], english[i]) << "only texts change with the language";
  }
  CockpitThemeModel byslug;
  byslug.id = "something-else";
  // This slug differs from default_telemetry, the one the first built-in carries, yet it selects
  // the same catalogue title and overrides the theme's own "Mine".
  byslug.slug = "kestrune_obsidian_default";
  byslug.title = "Mine";
  EXPECT_EQ(byslug.localizedTitle(), "Kestrune Karbon") << "the slug selects the catalogue text";
  byslug.slug = "mine";
  EXPECT_EQ(byslug.localizedTitle(), "Mine");
  // For an unknown id the fallback is returned unchanged, even when it is empty. A known id
  // without a text also uses the fallback, but gives an empty string when there is none.
  EXPECT_EQ(AppStrings::cockpitThemeDescription("unknown", std::nullopt), std::nullopt);
  EXPECT_EQ(AppStrings::cockpitThemeDescription("unknown", "given"), "given");
  EXPECT_EQ(AppStrings::cockpitThemeDescription("snes_classic_pal", std::nullopt), "")
      << "known id, no text, no fallback";
  EXPECT_EQ(AppStrings::cockpitThemeDescription("nintendo_3ds_aqua", "f"), "f");
}

TEST_F(ThemeTest, HexColoursParseStrictly) {
  // A colour that no valid case expects, so a result equal to it means the text was refused.
  const CockpitColor fallback{0x12345678u};
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::uint32_t expected;
  };
  // Six digits become opaque, eight start with the alpha. "#+12345" has six characters after the
  // hash and "0x123456" has eight, so a length check alone would let them through, and strtoul
  // accepts a sign and a 0x prefix. The digits therefore have to be checked one by one.
  const Case cases[] = {
      {"blanks and lower case", " #0ea5e9 ", 0xFF0EA5E9u},
      {"no-break spaces around", "\u00A0#0ea5e9\u00A0", 0xFF0EA5E9u},
      {"eight digits carry alpha", "80FF0000", 0x80FF0000u},
      {"three digits", "#abc", 0x12345678u},
      {"not hexadecimal", "#GGHHII", 0x12345678u},
      {"sign accepted by strtoul", "#+12345", 0x12345678u},
      {"0x prefix", "0x123456", 0x12345678u},
      {"inner blank", "#12 456", 0x12345678u},
      {"two hashes", "##123456", 0x12345678u},
      {"empty", "   ", 0x12345678u},
      {"none", std::nullopt, 0x12345678u},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCockpitHexColor(c.text, fallback).argb, c.expected) << c.name;
  CockpitColor red{0x80FF0000u};
  // Channels are scaled from 0..255 to 0..1; the top byte 0x80 is 128, and the next one, 0xFF,
  // gives a red of exactly 1.
  EXPECT_DOUBLE_EQ(red.alpha(), 128 / 255.0);
  EXPECT_DOUBLE_EQ(red.red(), 1.0);
}

TEST_F(ThemeTest, ElementVisualsResolveOverridesOverThemeValues) {
  CockpitThemeModel theme;
  theme.faceButtonRadius = 12;
  theme.systemButtonRadius = 7;
  // The model accepts a colour text that cannot be parsed; the fallback happens when the visuals
  // are resolved.
  theme.buttonFillColorHex = "broken";
  // The circle shape forces a full rounding and ignores the radius of 12 set above. Once the shape
  // is an octagon, further down, the same radius is used.
  EXPECT_EQ(theme.resolveElementVisuals(E::faceButtons).borderRadius, 999) << "circle face buttons";
  EXPECT_EQ(theme.resolveElementVisuals(E::leftStick).borderRadius, 999);
  EXPECT_EQ(theme.resolveElementVisuals(E::leftStick).shape, CockpitButtonShape::circle);
  EXPECT_EQ(theme.resolveElementVisuals(E::touchClick).borderRadius, 7);
  EXPECT_EQ(theme.resolveElementVisuals(E::l1).shape, CockpitButtonShape::roundedRect);
  EXPECT_EQ(theme.resolveElementVisuals(E::dpad).fillColor.argb, 0xFF141923u) << "broken theme colour falls back";
  theme.faceButtonShape = CockpitButtonShape::octagon;
  EXPECT_EQ(theme.resolveElementVisuals(E::faceButtons).borderRadius, 12);
  EXPECT_EQ(theme.resolveElementVisuals(E::faceButtons).shape, CockpitButtonShape::octagon);

  theme.buttonFillColorHex = "#010203";
  // Sets some fields and leaves others open to show the order of lookup: the override first, then
  // the theme, then a fixed default. Its diamond and radius 3 replace the circle and 999 that a
  // stick has otherwise.
  theme.elementOverrides.push_back(
      {E::leftStick, CockpitElementThemeStyle{.shape = CockpitButtonShape::diamond, .borderRadius = 3, .fillColorHex = "#zz",
                                              .glowColorHex = "#FFFFFF", .opacity = 0.5,
                                              .normalImageAsset = "assets/n.png", .pressedImageAsset = "assets/p.png",
                                              .resolvedPressedImagePath = "/themes/x/assets/p.png"}});
  const auto v = theme.resolveElementVisuals(E::leftStick);
  EXPECT_EQ(v.shape, CockpitButtonShape::diamond);
  EXPECT_EQ(v.borderRadius, 3);
  EXPECT_EQ(v.fillColor.argb, 0xFF010203u) << "a broken override colour falls back to the theme's";
  EXPECT_EQ(v.glowColor.argb, 0xFFFFFFFFu);
  // Not set in the override, so it comes from the theme's accent colour; the border width below is
  // likewise the theme's.
  EXPECT_EQ(v.pressedBorderColor, theme.primaryAccentColor());
  EXPECT_EQ(v.opacity, 0.5);
  EXPECT_EQ(v.borderWidth, 1.4);
  EXPECT_EQ(v.normalImagePath, "assets/n.png");
  // A resolved file wins over the asset name. The normal image has no resolved file, so it keeps
  // its asset name.
  EXPECT_EQ(v.pressedImagePath, "/themes/x/assets/p.png");
}

TEST_F(ThemeTest, CopyWithChangesOnlyTheNamedFields) {
  CockpitThemeModel theme;
  theme.description = "kept";
  auto copy = theme.copyWith({.dpadRadius = 500.0, .slug = std::string("new")});
  // Clamping belongs to reading JSON, where dpadRadius stops at 48. Code that uses copyWith must
  // keep values in range itself.
  EXPECT_EQ(copy.dpadRadius, 500) << "not re-clamped";
  EXPECT_EQ(copy.slug, "new");
  EXPECT_EQ(copy.description, "kept");
  // Puts the two changed fields back, so the full comparison shows that nothing else was altered.
  copy.dpadRadius = theme.dpadRadius;
  copy.slug = theme.slug;
  EXPECT_EQ(copy, theme);
  auto background = theme.background.copyWith({.shellScreenFrame = CockpitShellScreenFrame{}, .clearShellScreenFrame = true});
  EXPECT_FALSE(background.shellScreenFrame) << "clearing wins over a given frame";
  // The frame is stored as fractions of the canvas: on 1000 by 500, a left edge at 270 is 0.27 of
  // the width and a bottom at 430 is 0.86 of the height. The checks allow a tiny tolerance because
  // such products are not exact in floating point.
  const auto rect = CockpitShellScreenFrame{}.resolveRect(1000, 500);
  EXPECT_NEAR(rect.left, 270, 1e-9);
  EXPECT_NEAR(rect.right(), 730, 1e-9);
  EXPECT_NEAR(rect.bottom(), 430, 1e-9);
  // This text is qualified with the type name, unlike the bare names such as "flat" that the JSON
  // uses.
  EXPECT_EQ(themeEnumText(CockpitSurfaceStyle::glass), "CockpitSurfaceStyle.glass");
}

}  // namespace
}  // namespace kestrune
