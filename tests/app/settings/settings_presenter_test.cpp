#include "app/features/settings/settings_presenter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/src/localization/string_catalogue.h"

namespace kestrune {
namespace {

TEST(SettingsPresenter, SliderLabels) {
  struct Case {
    std::string (*label)(double);
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {percentLabel, 0.05, "5%"},        {percentLabel, 0.02, "2%"},     {percentLabel, 1.0, "100%"},
      {percentLabel, 0.285, "29%"},      {percentLabel, 0.3, "30%"},     {percentLabel, 0.1, "10%"},
      {sensitivityLabel, 1.0, "1.0x"},   {sensitivityLabel, 0.25, "0.25x"}, {sensitivityLabel, 3.0, "3.0x"},
      {sensitivityLabel, 1.45, "1.45x"}, {sensitivityLabel, 1.1, "1.1x"}, {gyroDeadzoneLabel, 0.0, "0.0°/s"},
      {gyroDeadzoneLabel, 2.5, "2.5°/s"}, {gyroDeadzoneLabel, 0.25, "0.3°/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.label(c.value), c.expected) << c.value;
}

TEST(SettingsPresenter, EverySliderStopIsAValueTheRecordKeeps) {
  struct Case {
    const char* name;
    SettingsSliderRange range;
    double DsuSettings::*field;
    DsuSettingsChanges (*change)(double);
  };
  const Case cases[] = {
      {"stick", kStickDeadzoneSlider, &DsuSettings::leftStickDeadzone,
       [](double v) { return DsuSettingsChanges{.leftStickDeadzone = v}; }},
      {"trigger", kTriggerDeadzoneSlider, &DsuSettings::triggerDeadzone,
       [](double v) { return DsuSettingsChanges{.triggerDeadzone = v}; }},
      {"rumble", kRumbleStrengthSlider, &DsuSettings::rumbleStrength,
       [](double v) { return DsuSettingsChanges{.rumbleStrength = v}; }},
      {"sensitivity", kGyroSensitivitySlider, &DsuSettings::gyroSensitivity,
       [](double v) { return DsuSettingsChanges{.gyroSensitivity = v}; }},
      {"gyro deadzone", kGyroDeadzoneSlider, &DsuSettings::gyroDeadzone,
       [](double v) { return DsuSettingsChanges{.gyroDeadzone = v}; }},
  };
  for (const Case& c : cases) {
    for (int k = 0; k <= c.range.divisions; ++k) {
      const double stop = c.range.min + k * (c.range.max - c.range.min) / c.range.divisions;
      const double kept = DsuSettings::defaults().copyWith(c.change(stop)).*c.field;
      EXPECT_NEAR(kept, stop, 1e-12) << c.name << " stop " << k;
    }
  }
}

TEST(SettingsPresenter, HeadingsPresetsAndSelections) {
  ScopedStringCatalogue english;
  EXPECT_EQ(settingsSidebarEntries().size(), 6u);
  EXPECT_EQ(settingsSectionHeading(SettingsCategory::rumblePower), "Controller & Haptics");
  EXPECT_EQ(settingsSectionHeading(SettingsCategory::networkDsu), "Network & DSU");
  EXPECT_EQ(settingsSectionHeading(SettingsCategory::profile), "Profile & Account");

  EXPECT_EQ(selectedPortPreset(26762), 26762);
  EXPECT_EQ(selectedPortPreset(26770), 26770);
  EXPECT_EQ(selectedPortPreset(30000), 26760);

  EXPECT_EQ(lanStatusLine({26760, 26759, {}, {"192.168.1.5"}, {}, {}, {}}), "LAN IP: 192.168.1.5 · DSU: 127.0.0.1:26760");
  EXPECT_EQ(lanStatusLine({26770, 26769, {26770, 26771}, {"10.0.0.2", "192.168.1.5"}, {}, {}, {}}),
            "LAN IP: 10.0.0.2, 192.168.1.5 · DSU: 127.0.0.1:26770, 26771");

  EXPECT_EQ(shownThemeMode(ThemeMode::system), ThemeMode::dark);
  EXPECT_EQ(shownThemeMode(ThemeMode::light), ThemeMode::light);
  EXPECT_EQ(selectedLanguage("ja"), "ja");
  EXPECT_EQ(selectedLanguage("it"), "en");
}

TEST(SettingsPresenter, UpdateRowPerStatus) {
  ScopedStringCatalogue english;
  using S = AppUpdateStatus;
  struct Case {
    S status;
    bool pending;
    const char* title;
    const char* subtitle;
    bool restartIcon, busy;
  };
  const Case cases[] = {
      {S::idle, false, "Kestrune Desktop Version (v1.4.0)", "Current version: v1.4.0 · Auto-update enabled", false, false},
      {S::checking, false, "Kestrune Desktop Version (v1.4.0)", "Checking GitHub Releases for updates...", false, true},
      {S::upToDate, false, "Kestrune Desktop Version (v1.4.0)", "You are on the latest version (v1.4.0)", false, false},
      {S::updateAvailable, true, "Kestrune v1.5.0 Update Available", "New version v1.5.0 is ready to install (Current: v1.4.0)",
       false, false},
      {S::downloading, true, "Kestrune v1.5.0 Update Available", "Downloading v1.5.0 in-app (43%)...", false, true},
      {S::readyToRestart, true, "Kestrune v1.5.0 Update Available",
       "The new version has been downloaded and installed in the background. Restart Kestrune to apply the update.", true,
       false},
      {S::installing, true, "Kestrune v1.5.0 Update Available", "Applying update, Kestrune will restart momentarily...", false,
       true},
      {S::error, false, "Kestrune Desktop Version (v1.4.0)", "Update check failed: offline", false, false},
  };
  for (const Case& c : cases) {
    const UpdateRowView view = presentUpdateRow({.status = c.status, .currentVersion = "1.4.0", .latestVersion = "1.5.0",
                                                 .downloadProgress = 0.425, .errorMessage = "offline"});
    EXPECT_EQ(view.pending, c.pending) << c.subtitle;
    EXPECT_EQ(view.title, c.title);
    EXPECT_EQ(view.subtitle, c.subtitle);
    EXPECT_EQ(view.restartIcon, c.restartIcon) << c.subtitle;
    EXPECT_EQ(view.busy, c.busy) << c.subtitle;
  }
  // No version known yet reads as empty text, not as a crash or "null".
  EXPECT_EQ(presentUpdateRow({.status = S::updateAvailable, .currentVersion = "1.4.0"}).title, "Kestrune v Update Available");

  // A build without an update source never claims to update itself, and its row is not the one of
  // a check that failed (no network).
  const AppUpdateState idle{.status = S::idle, .currentVersion = "1.4.0"};
  EXPECT_EQ(presentUpdateRow(idle, /*updatesItself=*/false).subtitle,
            "Current version: v1.4.0 · This build does not update itself");
  EXPECT_EQ(presentUpdateRow({.status = S::error, .currentVersion = "1.4.0", .errorMessage = "offline"}, false).subtitle,
            "Update check failed: offline");
}

// A check the user asked for always ends with a word: up to date, no source, or the failure.
TEST(SettingsPresenter, AskedUpdateCheckEndsWithANotice) {
  using S = AppUpdateStatus;
  using K = UpdateCheckNotice::Kind;
  struct Case {
    S status;
    std::optional<K> kind;
    const char* message;
  };
  for (const Case& c : {Case{S::upToDate, K::success, "You are up to date (v1.4.0)."},
                        Case{S::idle, K::info, "This build has no update source."},
                        Case{S::error, K::error, "Update check failed: offline"},
                        Case{S::checking, std::nullopt, ""}, Case{S::updateAvailable, std::nullopt, ""}}) {
    const auto notice = presentUpdateCheckEnd({.status = c.status, .currentVersion = "1.4.0", .errorMessage = "offline"});
    ASSERT_EQ(notice.has_value(), c.kind.has_value()) << c.message;
    if (!notice) continue;
    EXPECT_EQ(notice->kind, *c.kind);
    EXPECT_EQ(notice->message, c.message);
  }
}

}  // namespace
}  // namespace kestrune
