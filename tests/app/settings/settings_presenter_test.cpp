/*
 * Checks the functions that turn settings and update states into what the settings screen shows:
 * slider labels, headings, selections, the LAN line, the update row and the notice after a check.
 * They are called directly, without a window, a room or a network. Texts come from the string
 * catalogue at the moment of the call, so the tests hold a scoped catalogue and replace its tables
 * to change language. An update failure travels as raw text in the state, is classified into a
 * kind, and only the wording for that kind reaches the row and the notice.
 */
#include "app/features/settings/settings_presenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/core/update/update_failure.h"
#include "core/src/localization/app_locales.h"
#include "core/src/localization/kestrune_core_asset_loader.h"
#include "core/src/localization/string_catalogue.h"
#include "tests/support/translation_tables.h"

namespace kestrune {
namespace {

TEST(SettingsPresenter, SliderLabels) {
  struct Case {
    std::string (*label)(double);
    double value;
    const char* expected;
  };
  // The rows with halves pin down the rounding. 0.285 times 100 comes out just under 28.5 in
  // binary, so plain rounding would show 28% instead of 29%. 0.25 lies exactly between two tenths
  // and must go up to 0.3, where printf's "%.1f" gives 0.2. Sensitivity keeps a second decimal
  // only when it needs one: 1.1x, but 1.45x.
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
    // The field to read and the change that sets it have to name the same setting, or the test
    // would compare a stop with an untouched default.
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
    // The end is included, so n divisions give n + 1 stops and both ends of the slider are tried.
    for (int k = 0; k <= c.range.divisions; ++k) {
      const double stop = c.range.min + k * (c.range.max - c.range.min) / c.range.divisions;
      // copyWith clamps. A slider reaching past the record's limit would show here: a trigger stop
      // of 0.4 would be kept as 0.3, and the handle would jump back after the user lets go.
      const double kept = DsuSettings::defaults().copyWith(c.change(stop)).*c.field;
      // The tolerance covers rounding in the stop's own arithmetic and is far too small to hide a
      // clamped value.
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
  // A port that is not among the presets selects 26760, so the selection is never empty for a
  // custom port.
  EXPECT_EQ(selectedPortPreset(30000), 26760);

  // With no open relay ports the line shows the base port, 26760. The second call lists 26770 and
  // 26771 as open, and both are shown in place of the base port alone.
  EXPECT_EQ(lanStatusLine({26760, 26759, {}, {"192.168.1.5"}, {}, {}, {}}), "LAN IP: 192.168.1.5 · DSU: 127.0.0.1:26760");
  EXPECT_EQ(lanStatusLine({26770, 26769, {26770, 26771}, {"10.0.0.2", "192.168.1.5"}, {}, {}, {}}),
            "LAN IP: 10.0.0.2, 192.168.1.5 · DSU: 127.0.0.1:26770, 26771");

  // The system mode is shown as dark, so a user who has not chosen still sees a selection.
  EXPECT_EQ(shownThemeMode(ThemeMode::system), ThemeMode::dark);
  EXPECT_EQ(shownThemeMode(ThemeMode::light), ThemeMode::light);
  EXPECT_EQ(selectedLanguage("ja"), "ja");
  // A language without a choice of its own falls back to English.
  EXPECT_EQ(selectedLanguage("it"), "en");
}

TEST(SettingsPresenter, UpdateRowPerStatus) {
  ScopedStringCatalogue english;
  using S = AppUpdateStatus;
  struct Case {
    S status;
    // True for the states in which a newer version is known; it goes with the title that names the
    // new version instead of the current one.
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
      {S::error, false, "Kestrune Desktop Version (v1.4.0)", "Update check failed: the update server could not be reached (check the network connection)", false, false},
  };
  for (const Case& c : cases) {
    // Each row gets the same versions, progress and error text, so the status alone has to decide
    // what is shown: idle must ignore 1.5.0 and the error. The progress of 0.425 is 42.5 percent
    // and is shown as 43%.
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
  // The flag changes the idle line only; the error line below reads the same as in the table
  // above.
  EXPECT_EQ(presentUpdateRow(idle, /*updatesItself=*/false).subtitle,
            "Current version: v1.4.0 · This build does not update itself");
  EXPECT_EQ(presentUpdateRow({.status = S::error, .currentVersion = "1.4.0", .errorMessage = "offline"}, false).subtitle,
            "Update check failed: the update server could not be reached (check the network connection)");
}

// A failed check or download is told by its reason in the user's language: the failure's own
// words (GLib's, the HTTP layer's, the updater's, all English) never reach the screen, in any
// language the program ships.
TEST(SettingsPresenter, UpdateFailureToldByItsReasonInTheUsersLanguage) {
  using K = UpdateFailureKind;
  struct Case {
    const char* raw;
    K kind;
    // The HTTP status the server answered with, or 0 when the failure did not come from one.
    int status;
    const char* english;
    const char* japanese;
  };
  const Case cases[] = {
      {"Error resolving “updates.example.org”: Name or service not known", K::noConnection, 0,
       "the update server could not be reached (check the network connection)",
       "アップデートサーバーに接続できませんでした（ネットワーク接続を確認してください）"},
      {"Could not connect to 127.0.0.1: Network is unreachable", K::noConnection, 0,
       "the update server could not be reached (check the network connection)",
       "アップデートサーバーに接続できませんでした（ネットワーク接続を確認してください）"},
      {"No answer within 15 s.", K::timedOut, 0, "the update server did not answer in time",
       "アップデートサーバーが時間内に応答しませんでした"},
      {"The download stalled: nothing arrived for 30 s.", K::timedOut, 0, "the update server did not answer in time",
       "アップデートサーバーが時間内に応答しませんでした"},
      {"Socket I/O timed out", K::timedOut, 0, "the update server did not answer in time",
       "アップデートサーバーが時間内に応答しませんでした"},
      {"Could not connect to 127.0.0.1: Connection refused", K::refused, 0, "the update server refused the connection",
       "アップデートサーバーが接続を拒否しました"},
      {"HTTP 404", K::httpStatus, 404, "the update server answered with error 404", "アップデートサーバーがエラー 404 を返しました"},
      {"HTTP 503", K::httpStatus, 503, "the update server answered with error 503", "アップデートサーバーがエラー 503 を返しました"},
      {"The update package's SHA-256 checksum does not match.", K::integrity, 0,
       "the downloaded update did not pass its checksum or signature check",
       "ダウンロードしたアップデートがチェックサムまたは署名の検証に失敗しました"},
      {"The update package's signature does not match the release key.", K::integrity, 0,
       "the downloaded update did not pass its checksum or signature check",
       "ダウンロードしたアップデートがチェックサムまたは署名の検証に失敗しました"},
      {"Error writing to file: No space left on device", K::diskFull, 0, "the update could not be saved (is the disk full?)",
       "アップデートを保存できませんでした（ディスクの空き容量を確認してください）"},
      {"The download could not be written to disk.", K::diskFull, 0, "the update could not be saved (is the disk full?)",
       "アップデートを保存できませんでした（ディスクの空き容量を確認してください）"},
      {"Error opening file /opt/kestrune/update: Permission denied", K::permission, 0,
       "the system did not allow the update to be saved or started",
       "システムがアップデートの保存または起動を許可しませんでした"},
      {"The release answer is not a release.", K::other, 0, "an unexpected error occurred (details are in the log)",
       "予期しないエラーが発生しました（詳細はログにあります）"},
      {"", K::other, 0, "an unexpected error occurred (details are in the log)",
       "予期しないエラーが発生しました（詳細はログにあります）"},
  };
  ScopedStringCatalogue scoped;
  const KestruneCoreAssetLoader loader(test::sourceDir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const UpdateFailure failure = classifyUpdateFailure(c.raw);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.httpStatus, c.status);
    // The state carries the raw text rather than the kind, so the presenter has to classify it
    // again by itself.
    const AppUpdateState failed{.status = AppUpdateStatus::error, .currentVersion = "1.4.0", .errorMessage = c.raw};
    scoped.catalogue().replace("en", TranslationTable(loader.load("en")));
    EXPECT_EQ(presentUpdateRow(failed).subtitle, std::string("Update check failed: ") + c.english);
    // The same state is shown again after the switch to Japanese, which proves that no translated
    // text is kept in it.
    scoped.catalogue().replace("ja", TranslationTable(loader.load("ja")));
    EXPECT_EQ(presentUpdateRow(failed).subtitle, std::string("アップデートの確認に失敗しました: ") + c.japanese);
    // The notice must give the same words as the row, so the user never reads two explanations of
    // one failure.
    EXPECT_EQ(presentUpdateCheckEnd(failed)->message, std::string("アップデートの確認に失敗しました: ") + c.japanese);
  }
  // Every shipped language has its own words for every reason; none shows the failure's text.
  const std::string raw = "Could not connect to 127.0.0.1: Connection refused";
  for (std::string_view code : kSupportedLocales) {
    SCOPED_TRACE(std::string(code));
    // Each language is loaded in turn, and a later table takes over from the one before it.
    scoped.catalogue().replace(std::string(code), TranslationTable(loader.load(code)));
    const std::string told = presentUpdateRow({.status = AppUpdateStatus::error, .errorMessage = raw}).subtitle;
    EXPECT_EQ(told.find("Connection refused"), std::string::npos) << told;
    EXPECT_EQ(told.find("127.0.0.1"), std::string::npos) << told;
    if (code != "en") {
      // The English wording for a refused connection contains "the update server", so finding that
      // phrase in another language means the text was left untranslated.
      EXPECT_EQ(told.find("the update server"), std::string::npos) << "English in " << code << ": " << told;
    }
  }
}

// A check the user asked for always ends with a word: up to date, no source, or the failure.
TEST(SettingsPresenter, AskedUpdateCheckEndsWithANotice) {
  using S = AppUpdateStatus;
  using K = UpdateCheckNotice::Kind;
  struct Case {
    S status;
    // Empty when no notice is due: a check still running has not ended, and an available update
    // gets none either.
    std::optional<K> kind;
    const char* message;
  };
  for (const Case& c : {Case{S::upToDate, K::success, "You are up to date (v1.4.0)."},
                        Case{S::idle, K::info, "This build has no update source."},
                        Case{S::error, K::error, "Update check failed: the update server could not be reached (check the network connection)"},
                        Case{S::checking, std::nullopt, ""}, Case{S::updateAvailable, std::nullopt, ""}}) {
    // "offline" is a raw failure text as well and is classified as no connection, hence the
    // wording expected in the error case.
    const auto notice = presentUpdateCheckEnd({.status = c.status, .currentVersion = "1.4.0", .errorMessage = "offline"});
    // Fatal on a mismatch, because the lines below read both optionals; after it they are either
    // both set or both empty.
    ASSERT_EQ(notice.has_value(), c.kind.has_value()) << c.message;
    if (!notice) continue;
    EXPECT_EQ(notice->kind, *c.kind);
    EXPECT_EQ(notice->message, c.message);
  }
}

}  // namespace
}  // namespace kestrune
