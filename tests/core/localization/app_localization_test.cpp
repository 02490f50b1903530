/*
 * Tests how the app's language is picked at start from a saved code, switched while running and
 * offered in the picker. A Fixture joins the localization to preferences held in memory, a loader
 * that records which locales it was asked for, and a scoped catalogue. AppStrings reads the active
 * catalogue, so the texts checked show which table is really in use. Tests seed the preferences
 * first, then call initialize, and only then switch.
 */
#include "core/src/localization/app_localization.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/src/localization/app_strings.h"

namespace kestrune {
namespace {

// Keeps the values in an open map, so tests can seed a saved code before start-up and see
// afterwards what was written.
class MemoryPreferences : public StringPreferenceStore {
 public:
  // An absent key gives nullopt and a stored empty text gives "", which start-up meets as two
  // separate cases.
  std::optional<std::string> getString(std::string_view key) const override {
    const auto it = values.find(std::string(key));
    return it != values.end() ? std::optional<std::string>(it->second) : std::nullopt;
  }
  void setString(std::string_view key, std::string_view value) override { values[std::string(key)] = value; }

  std::map<std::string, std::string> values;
};

// Tables as the assets would give them; "ko" has none (a missing asset).
nlohmann::json tableFor(std::string_view locale) {
  // The tables deliberately cover different keys: "pt" lacks the player name and "de" lacks the
  // app name, so text left over from an earlier language would be noticed.
  if (locale == "pt") return {{"appName", "Kestrune PT"}, {"localeName", "Português"}};
  if (locale == "de") return {{"localeName", "Deutsch"}, {"desktop", {{"playerDefaultName", "Spieler {}"}}}};
  return nlohmann::json::object();
}

// The localization must stay the last member: members are built in order, and it uses the scope,
// the preferences and the list before it. The loader captures this, so a Fixture has to stay where
// it was built.
struct Fixture {
  ScopedStringCatalogue scope;
  MemoryPreferences preferences;
  std::vector<std::string> loaded;
  AppLocalization localization{preferences,
                               [this](std::string_view locale) {
                                 loaded.emplace_back(locale);
                                 return tableFor(locale);
                               },
                               scope.catalogue()};
};

TEST(AppLocalization, StartLanguageFromTheSavedCode) {
  struct Case {
    std::optional<std::string> saved;
    std::string expected;
  };
  // Case is ignored and a region is dropped, so "PT" and "pt_BR" both give "pt". A code that is
  // not supported falls back to English.
  for (const Case& c : std::vector<Case>{{std::nullopt, "en"},
                                         {"pt", "pt"},
                                         {"PT", "pt"},
                                         {"pt_BR", "pt"},
                                         {"xx", "en"},
                                         {"", "en"},
                                         {"../pt", "en"}}) {
    Fixture f;
    if (c.saved) f.preferences.values["locale"] = *c.saved;
    f.localization.initialize();
    EXPECT_EQ(f.localization.currentLocale(), c.expected) << c.saved.value_or("(none)");
    EXPECT_EQ(f.scope.catalogue().locale(), c.expected);
    // The loader is asked once, and for the resolved code instead of the saved text: "../pt" leads
    // to a request for "en".
    EXPECT_EQ(f.loaded, std::vector<std::string>{c.expected});
    EXPECT_EQ(f.preferences.values.count("locale"), c.saved ? 1u : 0u) << "start-up saves nothing";
    EXPECT_EQ(AppStrings::localeName(), c.expected == "pt" ? "Português" : "English");
  }
}

TEST(AppLocalization, SwitchReplacesTheTableSavesAndTells) {
  Fixture f;
  f.localization.initialize();
  std::vector<std::string> told;
  const int id = f.localization.addListener([&](std::string_view locale) { told.emplace_back(locale); });

  EXPECT_EQ(AppStrings::desktopPlayerDefaultName(2), "Player 2");
  ASSERT_TRUE(f.localization.setLocale("de"));
  EXPECT_EQ(AppStrings::desktopPlayerDefaultName(2), "Spieler 2");
  EXPECT_EQ(AppStrings::appName(), "Kestrune");  // not in the German table
  EXPECT_EQ(f.preferences.values["locale"], "de");

  ASSERT_TRUE(f.localization.setLocale("pt"));
  EXPECT_EQ(AppStrings::desktopPlayerDefaultName(2), "Player 2") << "nothing of German stays";
  EXPECT_EQ(AppStrings::appName(), "Kestrune PT");

  ASSERT_TRUE(f.localization.setLocale("ko"));  // no table: English, still chosen and saved
  EXPECT_EQ(AppStrings::appName(), "Kestrune");
  EXPECT_EQ(f.localization.currentLocale(), "ko");
  EXPECT_EQ(f.preferences.values["locale"], "ko");

  // A refused code returns false and leaves the current language and the saved one as they were.
  EXPECT_FALSE(f.localization.setLocale("xx"));
  EXPECT_EQ(f.localization.currentLocale(), "ko");
  EXPECT_EQ(f.preferences.values["locale"], "ko");

  f.localization.removeListener(id);
  ASSERT_TRUE(f.localization.setLocale("en"));
  // "xx" is missing because it was refused, and "en" because the listener was removed before that
  // switch.
  EXPECT_EQ(told, (std::vector<std::string>{"de", "pt", "ko"}));

  // The next start restores the saved language.
  Fixture next;
  next.preferences.values = f.preferences.values;
  // The first fixture ended on English, which is also the default and would prove nothing, so
  // another language is stored here.
  next.preferences.values["locale"] = "pt";
  next.localization.initialize();
  EXPECT_EQ(AppStrings::appName(), "Kestrune PT");
}

TEST(AppLocalization, LocalesInPickerOrder) {
  // The two ends come from separate calls, so supportedLocales has to refer to the same list each
  // time.
  const std::vector<std::string_view> locales(AppLocalization::supportedLocales().begin(),
                                              AppLocalization::supportedLocales().end());
  EXPECT_EQ(locales, (std::vector<std::string_view>{"en", "de", "es", "fr", "pt", "tr", "zh", "ja", "ko"}));
}

}  // namespace
}  // namespace kestrune
