/*
 * Checks how a settings record is read from JSON, written back, copied with changes, compared, and
 * turned into the texts of a profile card. Stored JSON enters through fromJson, which limits or
 * replaces values key by key, and what toJson writes must read back as an equal record. An absent
 * layout counts as the asymmetric preset when records are written, compared or hashed, so the
 * preset files have to be loaded before those tests run.
 */
#include "core/src/dsu/dsu_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using Json = nlohmann::ordered_json;

class DsuSettingsTest : public ::testing::Test {
 protected:
  // The real preset files, so the effective layout is the asymmetric preset and not the empty one.
  static void SetUpTestSuite() {
    // Without the variable the path is relative, so the tests must then start in the folder that
    // holds bundle.
    const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
    // The presets are static state, loaded once before the first test of the suite. A count other
    // than 3 fails here instead of showing up later as layout differences.
    ASSERT_EQ(CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets"),
              3);
  }
  static CockpitLayoutConfig asymmetric() {
    return CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
  }
};

// A number out of range moves to the nearest limit, while a wrong type or an unknown index gives
// the default. A bad key must leave the other keys as stored.
TEST_F(DsuSettingsTest, ReaderClampsAndFallsBackKeyByKey) {
  struct Case {
    const char* name;
    // The doubled braces in the rows make an object: nlohmann json reads a list of two-element
    // lists that each start with a string as key/value pairs.
    Json stored;
    std::function<bool(const DsuSettings&)> holds;
  };
  // The port drops its fraction, so 26760.9 gives 26760. Values such as 1e12 do not fit an int,
  // and converting them directly is undefined in C++, so the limit has to apply while the value is
  // still a double. Limits differ per key: 0.35 becomes 0.3 for the trigger but stays for the left
  // stick. An index is never moved to its nearest neighbour: theme 3 gives system, not dark, which
  // is index 2.
  const Case cases[] = {
      {"port below the range", {{"port", 80}}, [](const DsuSettings& s) { return s.port == 1024; }},
      {"fractional port truncated", {{"port", 26760.9}}, [](const DsuSettings& s) { return s.port == 26760; }},
      {"port as a text is the default", {{"port", "26762"}}, [](const DsuSettings& s) { return s.port == 26760; }},
      {"huge port saturates", {{"port", 1e12}}, [](const DsuSettings& s) { return s.port == 65535; }},
      {"negative huge port", {{"port", -1e300}}, [](const DsuSettings& s) { return s.port == 1024; }},
      {"slot re-clamped", {{"slot", 9}}, [](const DsuSettings& s) { return s.slot == 3; }},
      {"device model below", {{"deviceModel", 0}}, [](const DsuSettings& s) { return s.deviceModel == 1; }},
      {"trigger above its own limit", {{"triggerDeadzone", 0.35}},
       [](const DsuSettings& s) { return s.triggerDeadzone == 0.3; }},
      {"stick keeps 0.35", {{"leftStickDeadzone", 0.35}}, [](const DsuSettings& s) { return s.leftStickDeadzone == 0.35; }},
      {"haptic intensity clamped on read", {{"buttonHapticIntensity", 5}},
       [](const DsuSettings& s) { return s.buttonHapticIntensity == 1.0; }},
      {"rumble at least 0.1", {{"rumbleStrength", 0}}, [](const DsuSettings& s) { return s.rumbleStrength == 0.1; }},
      {"sensitivity at least 0.25", {{"gyroSensitivity", 0.2}},
       [](const DsuSettings& s) { return s.gyroSensitivity == 0.25; }},
      {"boolean as a text is the default", {{"reportRealBattery", "false"}},
       [](const DsuSettings& s) { return s.reportRealBattery; }},
      {"boolean as a number is the default", {{"gyroEnabled", 0}}, [](const DsuSettings& s) { return s.gyroEnabled; }},
      {"theme index 2 is dark", {{"themeMode", 2}}, [](const DsuSettings& s) { return s.themeMode == ThemeMode::dark; }},
      {"theme index 3 is the default", {{"themeMode", 3}},
       [](const DsuSettings& s) { return s.themeMode == ThemeMode::system; }},
      {"theme index -1 is the default", {{"themeMode", -1}},
       [](const DsuSettings& s) { return s.themeMode == ThemeMode::system; }},
      {"rate index out of range is not clamped", {{"broadcastRateMode", 7}},
       [](const DsuSettings& s) { return s.broadcastRateMode == DsuBroadcastRateMode::eventDriven; }},
      {"face style index", {{"faceButtonStyle", 2}},
       [](const DsuSettings& s) { return s.faceButtonStyle == FaceButtonStyle::playstation; }},
      {"layout that is not an object stays absent", {{"cockpitLayoutConfig", "asymmetric"}},
       [](const DsuSettings& s) { return !s.storedCockpitLayoutConfig; }},
      {"theme that is not an object is the default", {{"cockpitTheme", 5}},
       [](const DsuSettings& s) { return s.cockpitTheme == CockpitThemeModel{}; }},
      {"null card is the default card", {{"playerCardBackgroundId", nullptr}},
       [](const DsuSettings& s) { return s.playerCardBackgroundId == "cyber_nebula"; }},
      {"player text kept untrimmed", {{"playerDisplayName", "  Max "}},
       [](const DsuSettings& s) { return s.playerDisplayName == "  Max "; }},
      // A wrongly typed player text costs only that field, never the other settings.
      {"player name as a number", {{"playerDisplayName", 42}, {"port", 26770}, {"reduceMotion", true}},
       [](const DsuSettings& s) { return !s.playerDisplayName && s.port == 26770 && s.reduceMotion; }},
      {"card as an object", {{"playerCardBackgroundId", Json::object()}, {"gyroDeadzone", 2.5}},
       [](const DsuSettings& s) { return s.playerCardBackgroundId == "cyber_nebula" && s.gyroDeadzone == 2.5; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.holds(DsuSettings::fromJson(c.stored))) << c.name;
  }
}

TEST_F(DsuSettingsTest, EmptyOrNonObjectReadsAsTheDefaultRecord) {
  for (const Json& stored : {Json::object(), Json::array({1, 2}), Json("x"), Json(nullptr)}) {
    const DsuSettings read = DsuSettings::fromJson(stored);
    EXPECT_EQ(read, DsuSettings::defaults()) << stored.dump();
    // Checked apart from the equality above, which compares effective layouts and would also hold
    // if the asymmetric layout had been stored.
    EXPECT_FALSE(read.storedCockpitLayoutConfig);
    EXPECT_EQ(read.playerCardBackgroundId, "cyber_nebula");
  }
}

// The key order can be tested because ordered_json keeps insertion order; the plain nlohmann json
// type sorts keys by name.
TEST_F(DsuSettingsTest, WriterGivesAll35KeysInOrderAndReadsBackEqual) {
  const std::vector<std::string> order{
      "port", "slot", "broadcastRateMode", "deviceModel", "connectionTypeMode", "reportRealBattery",
      "leftStickDeadzone", "rightStickDeadzone", "triggerDeadzone", "gyroEnabled", "accelEnabled",
      "gyroSensitivity", "gyroDeadzone", "invertGyroPitch", "invertGyroYaw", "invertGyroRoll",
      "rotateGyroInPortrait", "rumbleEnabled", "rumbleStrength", "motorCount", "buttonHapticsEnabled",
      "buttonHapticIntensity", "cockpitLayoutMode", "gyroActivationMode", "virtualTouchpadEnabled", "keepScreenOn",
      "faceButtonStyle", "cockpitLayoutConfig", "cockpitTheme", "themeMode", "reduceMotion", "playerDisplayName",
      "playerAvatarUrl", "playerBannerUrl", "playerCardBackgroundId"};
  // A new key needs its place in this list and a higher kKeyCount.
  ASSERT_EQ(order.size(), static_cast<size_t>(DsuSettings::kKeyCount));

  // This copy carries a stored layout as well as changed values, so the loop below also covers a
  // record whose layout is set.
  DsuSettings edited = DsuSettings::defaults().copyWith(
      {.broadcastRateMode = DsuBroadcastRateMode::hz125, .gyroDeadzone = 2.5, .playerDisplayName = "Max",
       .port = 26770, .themeMode = ThemeMode::light});
  edited.motorCount = 1;
  edited.connectionTypeMode = DsuConnectionTypeMode::bluetooth;
  for (const DsuSettings& record : {DsuSettings::defaults(), edited}) {
    const Json json = record.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, order);
    // A record without a stored layout still writes the full preset. Reading it back then gives a
    // record with one, and the two stay equal only because equality looks at the effective layout.
    EXPECT_EQ(json["cockpitLayoutConfig"], asymmetric().toJson()) << "the layout is written materialised";
    // An absent text is written as null, not left out, so the number of keys stays fixed.
    EXPECT_TRUE(json["playerAvatarUrl"].is_null());
    const DsuSettings back = DsuSettings::fromJson(json);
    EXPECT_EQ(back, record);
    // Equal records must hash alike, or a lookup in an unordered container could miss one.
    EXPECT_EQ(std::hash<DsuSettings>{}(back), std::hash<DsuSettings>{}(record));
    // Through text, whole doubles written as 1.0 or 1 both read back.
    EXPECT_EQ(DsuSettings::fromJson(Json::parse(json.dump())), record);
  }
  EXPECT_EQ(edited.toJson()["broadcastRateMode"], 2);
  EXPECT_EQ(edited.toJson()["connectionTypeMode"], 2);
}

TEST_F(DsuSettingsTest, CopyClampsKeepsAndClearsAsAsked) {
  // All four profile fields differ from their defaults, so both keeping and clearing them can be
  // seen.
  const DsuSettings base = DsuSettings::defaults().copyWith(
      {.playerAvatarUrl = "https://a/b.png", .playerBannerUrl = "https://a/c.png",
       .playerCardBackgroundId = "midnight_aurora", .playerDisplayName = "Max"});
  struct Case {
    const char* name;
    DsuSettingsChanges changes;
    // Clearing comes before the given changes: with the flag and the name "Ann", the name ends as
    // "Ann" while the avatar is gone. An absent change means keep, so a text can be removed only
    // through this flag.
    bool clear;
    std::function<bool(const DsuSettings&)> holds;
  };
  // NaN compares false with both limits and would slip through a plain clamp, so it has to count
  // as no change: the rumble strength stays 1.0.
  const Case cases[] = {
      {"trigger clamped to 0.3", {.triggerDeadzone = 0.35}, false,
       [](const DsuSettings& s) { return s.triggerDeadzone == 0.3; }},
      {"left stick 0.35 kept", {.leftStickDeadzone = 0.35}, false,
       [](const DsuSettings& s) { return s.leftStickDeadzone == 0.35; }},
      {"NaN keeps the value", {.rumbleStrength = std::nan("")}, false,
       [](const DsuSettings& s) { return s.rumbleStrength == 1.0; }},
      {"port clamped high", {.port = 70000}, false, [](const DsuSettings& s) { return s.port == 65535; }},
      {"absent name stays", {.playerBannerUrl = "https://x/y.png"}, false,
       [](const DsuSettings& s) { return s.playerDisplayName == "Max" && s.playerBannerUrl == "https://x/y.png"; }},
      {"clear flag resets the card", {}, true,
       [](const DsuSettings& s) {
         return !s.playerDisplayName && !s.playerAvatarUrl && !s.playerBannerUrl &&
                s.playerCardBackgroundId == "cyber_nebula";
       }},
      {"clear flag with a given name", {.playerDisplayName = "Ann"}, true,
       [](const DsuSettings& s) { return s.playerDisplayName == "Ann" && !s.playerAvatarUrl; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.holds(base.copyWith(c.changes, c.clear))) << c.name;
  }

  // Fields a copy cannot set are re-clamped or carried over unclamped, as stored.
  DsuSettings odd = DsuSettings::defaults();
  odd.slot = 7;
  odd.buttonHapticIntensity = 3.0;
  const DsuSettings copied = odd.copyWith({});
  EXPECT_EQ(copied.slot, 3);
  // The reader is stricter here: fromJson brings a stored 5 down to 1.0, whereas a copy leaves 3.0
  // as it is.
  EXPECT_EQ(copied.buttonHapticIntensity, 3.0);
}

TEST_F(DsuSettingsTest, EqualityUsesTheEffectiveLayout) {
  const DsuSettings copy = DsuSettings::defaults().copyWith({});
  // Must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(copy.storedCockpitLayoutConfig) << "every copy stores a layout";
  EXPECT_EQ(*copy.storedCockpitLayoutConfig, asymmetric());
  EXPECT_EQ(copy, DsuSettings::defaults());
  EXPECT_EQ(std::hash<DsuSettings>{}(copy), std::hash<DsuSettings>{}(DsuSettings::defaults()));

  const DsuSettings wii = DsuSettings::defaults().copyWith({.cockpitLayoutConfig = CockpitLayoutConfig::wiiRemotePortrait()});
  EXPECT_NE(wii, DsuSettings::defaults());
  DsuSettings otherTheme = DsuSettings::defaults();
  otherTheme.cockpitTheme.primaryAccentColorHex = "#00FF00";
  EXPECT_NE(otherTheme, DsuSettings::defaults());
}

TEST_F(DsuSettingsTest, ProfileCardHelpers) {
  auto named = [](std::optional<std::string> name) {
    DsuSettings s;
    s.playerDisplayName = std::move(name);
    return s;
  };
  struct NameCase {
    std::optional<std::string> stored, email, account;
    std::string expected;
  };
  // A stored name is trimmed, and a blank one counts as absent. The account name, also trimmed,
  // goes before the email: "max@x" with " Acc " gives "Acc". From an email only the part before
  // the @ is used, so "max@x" gives "max" and "plain" is taken whole. "@x" leaves nothing before
  // the @ and ends at the fallback text.
  const NameCase names[] = {
      {"  Ann  ", "max@x", std::nullopt, "Ann"},
      {"   ", "max@x", std::nullopt, "max"},
      {std::nullopt, "@x", std::nullopt, "Guest Player"},
      {std::nullopt, "plain", std::nullopt, "plain"},
      {std::nullopt, "max@x", " Acc ", "Acc"},
      {std::nullopt, std::nullopt, std::nullopt, "Guest Player"},
  };
  for (const NameCase& c : names) {
    EXPECT_EQ(DsuSettings::resolveDisplayName(named(c.stored), c.email, "Guest Player", c.account), c.expected)
        << c.stored.value_or("<none>") << " / " << c.email.value_or("<none>");
  }

  struct AvatarCase {
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  // The address is trimmed before its scheme is checked. "httpfoo" shows that starting with "http"
  // is not enough.
  const AvatarCase avatars[] = {
      {"  https://cdn.example/a.png  ", "https://cdn.example/a.png"},
      {"http://cdn.example/a.png", "http://cdn.example/a.png"},
      {"ftp://cdn.example/a.png", std::nullopt},
      {"httpfoo", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const AvatarCase& c : avatars) {
    DsuSettings s;
    s.playerAvatarUrl = c.stored;
    EXPECT_EQ(DsuSettings::resolveAvatarUrl(s), c.expected) << c.stored.value_or("<none>");
  }

  // Takes the first character of at most two words, in upper case, and treats runs of spaces as
  // one gap. A name without words gives "KT". In UTF-8 the "é" is two bytes, so cutting by bytes
  // or using an ASCII-only upper case would break the last row.
  const std::pair<std::string, std::string> initials[] = {
      {"ann berg", "AB"}, {"  Ann   Berg   Carl ", "AB"}, {"   ", "KT"}, {"", "KT"}, {"max@x", "M"}, {"élan vital", "ÉV"}};
  for (const auto& [name, expected] : initials) EXPECT_EQ(DsuSettings::initialsOf(name), expected) << name;
}

}  // namespace
}  // namespace kestrune
