/*
 * Checks that settings are kept in a JSON file, survive reopening and cope with damaged content or
 * a second writer. Most checks write through one instance and then read through a new one or
 * straight from the file, which shows that the value reached the disk and not just memory. The
 * last test runs the same path through the localization class, which stores the chosen language
 * under the locale key.
 */
#include "app/core/storage/preferences.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/platform/app_paths.h"
#include "app/core/storage/json_file.h"
#include "core/src/localization/app_localization.h"
#include "tests/app/helpers/app_test_helpers.h"

namespace kestrune {
namespace {

using test::exists;
using test::modeOf;

TEST(PreferencesTest, ValuesSurviveReopeningInPrivateFiles) {
  // Has to exist before defaultPath() is asked, so that the path is worked out inside the isolated
  // home.
  test::IsolatedHome home;
  const std::string path = Preferences::defaultPath();
  EXPECT_EQ(path, applicationConfigDir() + "/preferences.json");
  {
    auto preferences = Preferences::open(path);
    EXPECT_FALSE(preferences->getString("locale"));
    preferences->setString("locale", "de");
    preferences->setInt("count", 3);
    preferences->setBool("flag", true);
    preferences->setDouble("ratio", 0.5);
    EXPECT_TRUE(preferences->set("gone", "x"));
    EXPECT_TRUE(preferences->remove("gone"));
  }
  // The file is readable and writable by its owner alone, and the folder is closed to other users
  // too.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(applicationConfigDir()), 0700u);

  auto reopened = Preferences::open(path);
  EXPECT_EQ(reopened->getString("locale"), "de");
  EXPECT_EQ(reopened->getInt("count"), 3);
  EXPECT_EQ(reopened->getBool("flag"), true);
  EXPECT_EQ(reopened->getDouble("ratio"), 0.5);
  EXPECT_EQ(reopened->getDouble("count"), 3.0) << "an integer is a number too";
  EXPECT_FALSE(reopened->containsKey("gone"));
  // A value of another type reads as absent rather than as a wrong value.
  EXPECT_FALSE(reopened->getInt("locale"));
  EXPECT_FALSE(reopened->getString("count"));
}

TEST(PreferencesTest, ChangesFromTwoInstancesAreMergedNotOverwritten) {
  test::TempDir dir;
  const std::string path = dir / "config/preferences.json";
  auto first = Preferences::open(path);
  // Opened before the first instance writes, so it has not seen the locale. Saving just its own
  // view would lose "fr"; the change has to be merged with what the file holds by then.
  auto second = Preferences::open(path);
  first->setString("locale", "fr");
  second->setInt("roomPort", 27000);
  auto stored = readJsonFile(path);
  EXPECT_EQ(stored.value, (nlohmann::json{{"locale", "fr"}, {"roomPort", 27000}}));
}

TEST(PreferencesTest, UnreadableFileStartsEmptyIsLoggedAndKeptAside) {
  test::TempDir dir;
  const std::string path = dir / "preferences.json";
  // The first text is cut off and the second is valid JSON of the wrong kind. Both count as
  // unreadable, since settings need an object at the top level.
  for (const char* content : {"{\"locale\": ", "[\"not\", \"an object\"]"}) {
    SCOPED_TRACE(content);
    std::ofstream(path) << content;
    test::LogCapture log("kestrune-prefs");
    auto preferences = Preferences::open(path);
    EXPECT_FALSE(preferences->containsKey("locale"));
    EXPECT_EQ(log.countContaining("is unreadable"), 1u);
    EXPECT_TRUE(exists(path + ".corrupt"));
    EXPECT_TRUE(preferences->set("locale", "ja"));
    // A fresh instance reads the file while the first is still open, so the value must already
    // have been written by set().
    EXPECT_EQ(Preferences::open(path)->getString("locale"), "ja");
    g_unlink(path.c_str());
  }
}

TEST(PreferencesTest, ChosenLanguageIsTheNextStartsLanguage) {
  test::TempDir dir;
  const std::string path = dir / "preferences.json";
  StringCatalogue catalogue;
  // Empty tables are enough, because the test looks at which language is chosen and not at
  // translated text.
  auto tables = [](std::string_view) { return nlohmann::json::object(); };
  {
    auto preferences = Preferences::open(path);
    AppLocalization localization(*preferences, tables, catalogue);
    localization.initialize();
    EXPECT_EQ(localization.currentLocale(), "en");
    ASSERT_TRUE(localization.setLocale("de"));
  }
  auto preferences = Preferences::open(path);
  EXPECT_EQ(preferences->getString("locale"), "de");
  AppLocalization nextStart(*preferences, tables, catalogue);
  nextStart.initialize();
  EXPECT_EQ(nextStart.currentLocale(), "de");
}

}  // namespace
}  // namespace kestrune
