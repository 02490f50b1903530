/*
 * Checks the texts AppStrings hands out: built-in English, translations found by key, plural
 * forms, number notation, and the dispatchers that turn an id into a text. AppStrings reads the
 * active catalogue without being given one, so each test first opens a ScopedStringCatalogue and
 * changes language by replacing the table in it. The plural and number tests load the real
 * translation files from the source tree, so rewording one of those texts there means changing the
 * expectation here as well.
 */
#include "core/src/localization/app_strings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>
#include <vector>

#include "core/src/localization/app_locales.h"
#include "core/src/localization/plural_rules.h"
#include "core/src/localization/string_catalogue.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

TEST(AppStrings, EnglishTextsWithoutAnyTable) {
  ScopedStringCatalogue scope;
  EXPECT_EQ(AppStrings::appName(), "Kestrune");
  EXPECT_EQ(AppStrings::localeName(), "English");
  // Whole numbers go in without a thousands separator, which matters for ports.
  EXPECT_EQ(AppStrings::desktopPlayerSlotsHeader(26760), "Player Slots  ·  DSU Port 26760");
  EXPECT_EQ(AppStrings::desktopNetPortDefaultLabel(), "26760 (Default)");
  EXPECT_EQ(AppStrings::desktopOutputDialogDesc(),
            "Choose \"DSU Only\" for Dolphin/Cemu emulators, or enable a Virtual Gamepad for PC/Steam games.");
  // One number can fill two places: 2 is given once but appears as both #2 and P2.
  EXPECT_EQ(AppStrings::crossDeviceDesktopPlayerSwappedBody(2, 5), "Swapped Player #2 (P2) and Player #5 (P5).");
  EXPECT_EQ(AppStrings::crossDeviceDesktopLayoutPushedBody(3, "Racing"), "Player #3 (P3): \"Racing\" layout applied.");
  // The player number is passed along, but the English text has no place for it and leaves it out.
  EXPECT_EQ(AppStrings::snackbarDeviceDisconnectedBody("Pixel 8", 2), "Connection with Pixel 8 ended.");
  // A device name that itself contains {} is put in as it is, and the 3 still goes to the text's
  // own second placeholder.
  EXPECT_EQ(AppStrings::snackbarDeviceConnectedBody("{}", 3), "{} (Player 3) connected to the room.");
  EXPECT_EQ(AppStrings::profileSelectedImageMeta("a.png", 1920, -1080, "2 MB"), "a.png  1920×-1080  2 MB");
  EXPECT_EQ(AppStrings::desktopChipDownloading(0), "Downloading 0%");
  EXPECT_EQ(AppStrings::partyStageTitleActive(1234567), "1234567 / 8 Players");
  EXPECT_EQ(AppStrings::layoutStudioCanvasSelectedStatus("L2", "10", "20", 95),
            "L2   X: 10%   Y: 20%   Scale: 95%");
}

TEST(AppStrings, AliasesAndKeysReadByViews) {
  ScopedStringCatalogue scope;
  // Two getters that share one text are compared with each other, so they cannot drift apart if
  // the wording changes.
  EXPECT_EQ(AppStrings::desktopAddDemoPlayerButton(), AppStrings::desktopAddDemoPlayer());
  EXPECT_EQ(AppStrings::desktopWelcomeReadyTitle(), "Controllers Ready! Enjoy Your Game");
  EXPECT_EQ(AppStrings::desktopWelcomeReadySubtitle(), AppStrings::desktopWelcomeConnectedSubtitle());
  EXPECT_EQ(AppStrings::desktopStatusReady("192.168.0.2"), "Ready to Pair  ·  192.168.0.2");
  EXPECT_EQ(AppStrings::desktopStatusConnected(2, "x"), "2 Phones Connected  ·  x");
  EXPECT_EQ(AppStrings::byKey("layoutStudio.customTemplateSubtitle", {"ABXY"}), "Style: ABXY   Custom Layout");
  EXPECT_EQ(AppStrings::byKey("secondScreen.emulatorBadge"), "Recommended");
  // An unknown key comes back as the text itself, so the view has something to show.
  EXPECT_EQ(AppStrings::byKey("no.such.key"), "no.such.key");
  // The table nests the text under "partyLobby" while callers use the dotted key. Both the getter
  // and tr with its own English must find it.
  scope.catalogue().replace("de", TranslationTable(nlohmann::json{{"partyLobby", {{"lanRadarConnectBtn", "Einladen"}}}}));
  EXPECT_EQ(AppStrings::partyLobbyLanRadarConnectBtn(), "Einladen");
  EXPECT_EQ(AppStrings::tr("partyLobby.lanRadarConnectBtn", "Invite"), "Einladen");
}

// Counts read with the form their language uses; languages without a plural change keep one text.
TEST(AppStrings, CountedTextsTakeTheLanguagesPluralForm) {
  // Zero is where languages part: English counts it as other, French as one. Turkish and Chinese
  // give other even for 1, and the region in "zh-cn" does not matter.
  EXPECT_EQ(pluralCategory("en", 1), PluralCategory::one);
  EXPECT_EQ(pluralCategory("en", 0), PluralCategory::other);
  EXPECT_EQ(pluralCategory("fr", 0), PluralCategory::one);
  EXPECT_EQ(pluralCategory("pt", 1), PluralCategory::one);
  EXPECT_EQ(pluralCategory("de", 2), PluralCategory::other);
  EXPECT_EQ(pluralCategory("tr", 1), PluralCategory::other);
  EXPECT_EQ(pluralCategory("zh-cn", 1), PluralCategory::other);

  ScopedStringCatalogue scope;
  struct Case {
    const char* locale;
    std::int64_t count;
    const char* phones;
    const char* pads;
  };
  for (const Case& c : {Case{"en", 1, "1 Phone Connected  ·  LAN", "Status: 1 Pad Active"},
                        Case{"en", 3, "3 Phones Connected  ·  LAN", "Status: 3 Pads Active"},
                        Case{"de", 1, "1 Handy verbunden  ·  LAN", "Status: 1 Pad aktiv"},
                        Case{"de", 3, "3 Handys verbunden  ·  LAN", "Status: 3 Pads aktiv"},
                        Case{"fr", 0, "0 téléphone connecté  ·  LAN", "État\u00a0: 0 manette active"},
                        Case{"fr", 2, "2 téléphones connectés  ·  LAN", "État\u00a0: 2 manettes actives"},
                        Case{"tr", 1, "1 Telefon Bağlı  ·  LAN", "Durum: 1 Kumanda Etkin"},
                        Case{"ja", 3, "3 台のスマホが接続中  ·  LAN", "状態: 3 台のパッドが有効"}}) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.count));
    std::ifstream file(test::sourceDir() + "/assets/translations/" + c.locale + ".json");
    // Parsing throws if the file is missing or broken, so the test fails there instead of quietly
    // comparing English texts.
    scope.catalogue().replace(c.locale, TranslationTable(nlohmann::json::parse(file)));
    EXPECT_EQ(AppStrings::desktopStatusConnected(c.count, "LAN"), c.phones);
    EXPECT_EQ(AppStrings::desktopTrayStatusActiveCount(c.count), c.pads);
  }
  // a count that is not the text's first value
  for (const auto& [locale, count, viewers] : {std::tuple{"en", 1, "Streaming (60 FPS, 1 viewer)"},
                                              std::tuple{"en", 2, "Streaming (60 FPS, 2 viewers)"},
                                              std::tuple{"fr", 1, "Diffusion (60 FPS, 1 spectateur)"},
                                              std::tuple{"fr", 3, "Diffusion (60 FPS, 3 spectateurs)"},
                                              std::tuple{"zh", 1, "正在串流（60 FPS，1 人观看）"}}) {
    SCOPED_TRACE(std::string(locale) + " " + std::to_string(count));
    std::ifstream file(test::sourceDir() + "/assets/translations/" + locale + ".json");
    scope.catalogue().replace(locale, TranslationTable(nlohmann::json::parse(file)));
    // The plural must follow the viewers and not the first number: with 60 FPS and 1 viewer the
    // text says "1 viewer", although 60 by itself would call for the plural.
    EXPECT_EQ(AppStrings::secondScreenStreamingStatus(60, count), viewers);
  }
}

// Numbers with decimals and shares in percent are written as the language writes them: a comma
// before the decimals in German, French, Spanish, Portuguese and Turkish, and the percent sign
// where the language puts it.
TEST(AppStrings, DecimalsAndPercentFollowTheLanguage) {
  ScopedStringCatalogue scope;
  // The decimal comma and the percent sign vary separately: Portuguese has the comma but no space
  // before the sign, German and French have a no-break space, and Turkish puts the sign in front.
  for (const auto& [locale, decimal, percent, sensitivity] :
       {std::tuple{"en", "12.0", "12.5%", "1.25"}, std::tuple{"de", "12,0", "12,5\u00a0%", "1,25"},
        std::tuple{"fr", "12,0", "12,5\u00a0%", "1,25"}, std::tuple{"es", "12,0", "12,5\u00a0%", "1,25"},
        std::tuple{"pt", "12,0", "12,5%", "1,25"}, std::tuple{"tr", "12,0", "%12,5", "1,25"},
        std::tuple{"ja", "12.0", "12.5%", "1.25"}, std::tuple{"ko", "12.0", "12.5%", "1.25"},
        std::tuple{"zh", "12.0", "12.5%", "1.25"}}) {
    SCOPED_TRACE(locale);
    std::ifstream file(test::sourceDir() + "/assets/translations/" + locale + ".json");
    scope.catalogue().replace(locale, TranslationTable(nlohmann::json::parse(file)));
    // The requested number of decimals is kept even when they are zero, so 12.0 does not shrink to
    // "12".
    EXPECT_EQ(AppStrings::decimal(12.0, 1), decimal);
    EXPECT_EQ(AppStrings::percent(12.5, 1), percent);
    EXPECT_EQ(AppStrings::decimal(1.245, 2), sensitivity) << "half away from zero, not the binary 1.2449…";
  }
  // A half is rounded away from zero on the negative side too, so -0.05 with one decimal becomes
  // -0.1 and not 0.
  EXPECT_EQ(decimalText(-0.05, 1, "de"), "-0,1");
  // The locale may carry a region, and zero decimals leave no comma behind.
  EXPECT_EQ(decimalText(26760, 0, "de-DE"), "26760") << "no separator of thousands";
}

TEST(AppStrings, Dispatchers) {
  ScopedStringCatalogue scope;
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // An unknown id is handled in one of three ways. Names and titles give the id back, subtitles,
  // descriptions and short labels give an empty text, and categories, tabs, face styles and stick
  // presets use a default such as "ALL" or "Home". Ids are matched with their exact case, so
  // "TakeScreenshot" counts as unknown. Card backgrounds accept both solar_flare and solar-flare.
  const std::vector<Case> cases = {
      {"action title", AppStrings::quickDeckActionTitle("customShortcut"), "PC System & Vitals Monitor"},
      {"action title F5", AppStrings::quickDeckActionTitle("quickSaveF5"), "Quick Save (F5)"},
      {"action title unknown", AppStrings::quickDeckActionTitle("launchRocket"), "launchRocket"},
      {"action title wrong case", AppStrings::quickDeckActionTitle("TakeScreenshot"), "TakeScreenshot"},
      {"action subtitle", AppStrings::quickDeckActionSubtitle("altTabWindow"), "Switches active window"},
      {"action subtitle unknown", AppStrings::quickDeckActionSubtitle("launchRocket"), ""},
      {"short label", AppStrings::quickDeckActionShortLabel("volumeDown"), "Vol −"},
      {"short label unknown", AppStrings::quickDeckActionShortLabel(""), ""},
      {"category", AppStrings::quickDeckCategoryLabel("liveWidgets"), "2×1 LIVE"},
      {"category all", AppStrings::quickDeckCategoryLabel("all"), "ALL"},
      {"category unknown", AppStrings::quickDeckCategoryLabel("Media"), "ALL"},
      {"permission", AppStrings::permissionDisplayName("firewallUdp"), "Firewall (UDP Binding)"},
      {"permission unknown", AppStrings::permissionDisplayName("camera"), "camera"},
      {"permission desc unknown", AppStrings::permissionDescription("camera"), ""},
      {"hub tab profiles", AppStrings::hubTabLabel("profiles"), "Quick Actions"},
      {"hub tab unknown", AppStrings::hubTabLabel("nowhere"), "Home"},
      {"remote preset", AppStrings::remotePresetLabel("wiiRemote"), "Vertical Remote"},
      {"remote preset unknown", AppStrings::remotePresetLabel("wheel"), "wheel"},
      {"element l1", AppStrings::cockpitElementLabel("l1"), "Left Bumper"},
      {"element l2", AppStrings::cockpitElementLabel("l2"), "Left Trigger"},
      {"element back", AppStrings::cockpitElementLabel("back"), "Select and Share"},
      {"element unknown", AppStrings::cockpitElementLabel("L1"), "L1"},
      {"face style", AppStrings::faceStyleLabel(1), "BAYX"},
      {"face style out of range", AppStrings::faceStyleLabel(9), "ABXY"},
      {"stick preset", AppStrings::stickPresetLabel(3), "Custom Layout"},
      {"stick preset negative", AppStrings::stickPresetLabel(-1), "Asymmetric"},
      {"bg snake", AppStrings::profileCardBgLabel("solar_flare"), "Solar Flare"},
      {"bg kebab", AppStrings::profileCardBgLabel("solar-flare"), "Solar Flare"},
      {"bg kebab 2", AppStrings::profileCardBgLabel("midnight-aurora"), "Midnight Aurora"},
      {"bg upper case", AppStrings::profileCardBgLabel("Solar_flare"), "Solar_flare"},
      {"bg unknown", AppStrings::profileCardBgLabel("custom_42"), "custom_42"},
  };
  // The results were computed while the list was being built, with no table loaded, so the table
  // may only be replaced after this point.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  // Dispatchers look their chosen key up in the current language too.
  scope.catalogue().replace("de", TranslationTable(nlohmann::json::parse(
                                      R"({"quickDeck": {"catAll": "ALLE", "subTakeScreenshot": "Bildschirmfoto"},
                                          "profile.bgSolarFlare": "Sonnenwind"})")));
  // The default is translated as well: the unknown category first becomes the "all" one and is
  // then looked up in German.
  EXPECT_EQ(AppStrings::quickDeckCategoryLabel("unknown"), "ALLE");
  EXPECT_EQ(AppStrings::quickDeckActionSubtitle("takeScreenshot"), "Bildschirmfoto");
  // This key stands in the table as one dotted name and not as a nested object, and the dispatcher
  // has to find it in that form too.
  EXPECT_EQ(AppStrings::profileCardBgLabel("solar-flare"), "Sonnenwind");
}

TEST(AppStrings, ThemeDispatchersUseTheCallersEnglish) {
  ScopedStringCatalogue scope;
  // The English title comes from the caller, so a known theme shows the name it was passed when no
  // translation exists.
  EXPECT_EQ(AppStrings::cockpitThemeTitle("default_telemetry", "Obsidian"), "Obsidian");
  EXPECT_EQ(AppStrings::cockpitThemeTitle("my_theme", "Mine"), "Mine");
  // Without a description, an unknown theme gives nullopt while a known one gives an empty text.
  // Callers have to be ready for both.
  EXPECT_EQ(AppStrings::cockpitThemeDescription("my_theme", std::nullopt), std::nullopt);
  EXPECT_EQ(AppStrings::cockpitThemeDescription("my_theme", "Desc"), "Desc");
  EXPECT_EQ(AppStrings::cockpitThemeDescription("default_telemetry", std::nullopt), "");
  // The wii remote theme keys also have getters with English of their own.
  EXPECT_EQ(AppStrings::cockpitThemeTitle("wii_remote_gloss_white", "Stored"), "Stored");
  EXPECT_EQ(AppStrings::wiiRemoteThemeTitle(), "Wii Remote Gloss White");

  scope.catalogue().replace("ja", TranslationTable(nlohmann::json::parse(
      R"({"cockpitThemes": {"cyberpunkThemeTitle": "サイバー", "cyberpunkThemeDesc": "夜の街", "snesThemeTitle": ""}})")));
  // Two spellings of the id lead to the same key, so either one finds the translation.
  EXPECT_EQ(AppStrings::cockpitThemeTitle("cyberpunk_nightcity", "Night City"), "サイバー");
  EXPECT_EQ(AppStrings::cockpitThemeTitle("cyberpunk_night_city", "Night City"), "サイバー");
  // A translation is used even when the caller has no English description to offer.
  EXPECT_EQ(AppStrings::cockpitThemeDescription("cyberpunk_night_city", std::nullopt), "夜の街");
  // The Japanese table holds an empty title for this theme, which counts as no translation.
  EXPECT_EQ(AppStrings::cockpitThemeTitle("snes_classic_pal", "SNES"), "SNES");
  // The capital letter makes the id unknown, so the caller's title comes back even though a
  // translation is loaded.
  EXPECT_EQ(AppStrings::cockpitThemeTitle("Cyberpunk_nightcity", "Night City"), "Night City");
}

}  // namespace
}  // namespace kestrune
