/*
 * Drives the settings holder against a real state store in a temporary directory, checking what it
 * publishes and the JSON it leaves on disk. The fixture resets the runtime, installs an observer,
 * loads the layout presets and opens the store, in that order, before a test makes a holder,
 * because the holder restores its record while it is constructed. Changes go in through setters,
 * are heard once the main loop is drained, and are read back from the file after a flush. Opening
 * a new store on the same directory plays the part of a restart.
 */
#include "app/features/settings/settings_cubit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/core/di/service_registry.h"
#include "app/core/storage/json_file.h"
#include "app/core/storage/state_store.h"
#include "app/core/di/modules/feature_modules.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/support/locale_scope.h"

namespace kestrune {
namespace {

class SettingsCubitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRuntime();
    // Set after the reset and before a holder exists, so that a report made while a record is
    // being restored is caught.
    Bloc::setObserver(observer);
    const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
    // Without the variable the path is relative, bundle/data/ui_assets, and so depends on the
    // directory the test is run from.
    CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets");
    openStore();
  }
  void TearDown() override { test::resetRuntime(); }

  void openStore() {
    // Takes the previous store out of the global slot before the same directory is opened again.
    StateStore::install(nullptr);
    std::string error;
    auto store = StateStore::open(dir.path(), &error);
    ASSERT_TRUE(store) << error;
    StateStore::install(store);
  }
  std::string recordPath() const { return dir / "SettingsCubit.json"; }
  nlohmann::json storedRecord() {
    // The flush puts pending writes on disk first; without it the file could lag behind the
    // holder's state.
    StateStore::installed()->flush();
    auto stored = readJsonFile(recordPath());
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(stored.status, JsonFileContent::Status::kOk);
    return stored.value;
  }
  // Every state the holder publishes, in order.
  void recordEmissions(SettingsCubit& cubit) {
    subscription = cubit.listen([this](const DsuSettings& s) { heard.push_back(s); });
  }

  // Declared first, so destroyed last: the directory is still there while the other members go.
  test::TempDir dir;
  std::shared_ptr<test::RecordingObserver> observer = std::make_shared<test::RecordingObserver>();
  StreamSubscription subscription;
  std::vector<DsuSettings> heard;
};

TEST_F(SettingsCubitTest, StartWithNothingStoredWritesTheDefaultRecord) {
  SettingsCubit cubit;
  EXPECT_EQ(cubit.storageKey(), "SettingsCubit");
  EXPECT_EQ(cubit.state(), DsuSettings::defaults());
  const nlohmann::json stored = storedRecord();
  // Fails when a setting is added to the record or dropped from it, so this count changes together
  // with the fields.
  EXPECT_EQ(stored.size(), 35u);
  EXPECT_EQ(stored, nlohmann::json(DsuSettings::defaults().toJson()));
  EXPECT_TRUE(stored["cockpitLayoutConfig"].is_object()) << "the layout is materialised on disk";
  EXPECT_TRUE(observer->reports.empty());
}

TEST_F(SettingsCubitTest, UnchangedValuesNeitherEmitNorWrite) {
  SettingsCubit cubit;
  // Making the holder stores the default record. That write has to be finished before the file is
  // removed, or it could bring the file back and look like a write of an unchanged value.
  StateStore::installed()->flush();
  recordEmissions(cubit);
  std::filesystem::remove(recordPath());

  cubit.setLeftStickDeadzone(0.05);                   // the stored value
  cubit.clearPlayerAppearance();                      // the default has nothing to clear
  // A freshly built layout is equal by value to the one in the state, so comparing by identity
  // would emit here.
  cubit.setCockpitLayoutConfig(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric));
  ControllerLayoutModel same;
  same.layoutData = cubit.state().cockpitLayoutConfig();
  same.buttonStyle = cubit.state().faceButtonStyle;
  cubit.applyLayout(same);
  cubit.setPort(26760);
  // Emissions may still be queued on the main loop; without draining it the empty list would prove
  // nothing.
  test::drainMainLoop();
  StateStore::installed()->flush();
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(test::exists(recordPath())) << "nothing may be written for an unchanged record";
}

TEST_F(SettingsCubitTest, SettersClampThroughTheCopyAndSaveAtOnce) {
  SettingsCubit cubit;
  recordEmissions(cubit);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::function<bool(const DsuSettings&)> holds;
  };
  // The cases share one cubit and run in order, each on the state the one before left.
  // Out-of-range input is moved to the nearest limit instead of being refused: port 80 becomes
  // 1024 and 99999 becomes 65535.
  const Case cases[] = {
      {"port 80", [&] { cubit.setPort(80); }, [](const DsuSettings& s) { return s.port == 1024; }},
      {"port above", [&] { cubit.setPort(99999); }, [](const DsuSettings& s) { return s.port == 65535; }},
      {"trigger 0.4", [&] { cubit.setTriggerDeadzone(0.4); }, [](const DsuSettings& s) { return s.triggerDeadzone == 0.3; }},
      {"rumble 0", [&] { cubit.setRumbleStrength(0); }, [](const DsuSettings& s) { return s.rumbleStrength == 0.1; }},
      {"sensitivity 0.2", [&] { cubit.setGyroSensitivity(0.2); }, [](const DsuSettings& s) { return s.gyroSensitivity == 0.25; }},
      {"banner and card only",
       [&] {
         cubit.updatePlayerAppearance("Max", "https://a/avatar.png");
         // An absent argument means "leave as it is": the name and avatar set by the first call
         // must survive the second.
         cubit.updatePlayerAppearance(std::nullopt, std::nullopt, "https://a/banner.png", "solar_flare");
       },
       [](const DsuSettings& s) {
         return s.playerDisplayName == "Max" && s.playerAvatarUrl == "https://a/avatar.png" &&
                s.playerBannerUrl == "https://a/banner.png" && s.playerCardBackgroundId == "solar_flare";
       }},
      {"template: layout and style in one record",
       [&] {
         ControllerLayoutModel wii;
         wii.layoutData = CockpitLayoutConfig::wiiRemotePortrait();
         wii.buttonStyle = FaceButtonStyle::wiiRemote;
         cubit.applyLayout(wii);
       },
       [](const DsuSettings& s) {
         return s.faceButtonStyle == FaceButtonStyle::wiiRemote &&
                s.cockpitLayoutConfig() == CockpitLayoutConfig::wiiRemotePortrait();
       }},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_TRUE(c.holds(cubit.state())) << c.name;
    EXPECT_EQ(storedRecord(), SettingsCubit::encode(cubit.state())) << c.name << ": saved at once";
  }
  test::drainMainLoop();
  // Five clamped setters give one state each, the two appearance calls give two, and the template
  // gives one: 5 + 2 + 1 = 8.
  EXPECT_EQ(heard.size(), 8u) << "one state per change; the template applies in one";

  cubit.resetToDefaults();
  EXPECT_FALSE(cubit.state().storedCockpitLayoutConfig) << "a reset leaves no layout stored";
  EXPECT_EQ(cubit.state(), DsuSettings::defaults());
}

TEST_F(SettingsCubitTest, SettingsSurviveARestart) {
  {
    SettingsCubit cubit;
    cubit.setGyroDeadzone(2.5);
    cubit.setThemeMode(ThemeMode::light);
  }
  // The cubit is already gone and no flush was asked for, so the values have to outlast the change
  // of store without help from the test.
  openStore();
  SettingsCubit restored;
  EXPECT_EQ(restored.state().gyroDeadzone, 2.5);
  EXPECT_EQ(restored.state().themeMode, ThemeMode::light);
}

// A user who changes the desktop's language keeps every setting: saved under German, read under
// Turkish (both write decimals with a comma, and Turkish folds 'I' to a dotless i), and back.
TEST_F(SettingsCubitTest, SettingsSavedUnderOneLocaleReadBackUnchangedUnderAnother) {
  DsuSettings saved;
  std::string savedText;
  {
    test::LocaleScope german("de_DE.UTF-8");
    KESTRUNE_SKIP_WITHOUT_LOCALE(german, "de_DE.UTF-8");
    SettingsCubit cubit;
    cubit.setLeftStickDeadzone(0.15);
    cubit.setRightStickDeadzone(0.325);
    cubit.setTriggerDeadzone(0.2);
    cubit.setRumbleStrength(0.65);
    cubit.setGyroSensitivity(1.75);
    cubit.setGyroDeadzone(2.5);
    cubit.setThemeMode(ThemeMode::light);
    CockpitLayoutConfig layout = cubit.state().cockpitLayoutConfig();
    CockpitElementPlacement moved = layout.touchpadlessLayout.placementOf(CockpitElementId::start);
    moved.x = 0.3125;
    moved.scale = 1.25;
    // The placement is an edited copy, so it counts only once updateElement has built a layout
    // from it. It puts decimals into the nested part of the record too.
    cubit.setCockpitLayoutConfig(layout.updateElement(CockpitElementId::start, moved, false));
    saved = cubit.state();
    // Must stay inside the scope, so that the file is written and the text produced while German
    // is still active.
    savedText = storedRecord().dump();
  }
  EXPECT_NE(savedText.find("0.325"), std::string::npos) << savedText;
  EXPECT_EQ(savedText.find("0,325"), std::string::npos) << savedText;
  for (const char* reader : {"tr_TR.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
    SCOPED_TRACE(reader);
    test::LocaleScope locale(reader);
    KESTRUNE_SKIP_WITHOUT_LOCALE(locale, reader);
    // Reopened under the reader's locale, so the new holder's restore runs with that locale's
    // decimal sign.
    openStore();
    SettingsCubit restored;
    EXPECT_EQ(restored.state(), saved);
    EXPECT_EQ(storedRecord().dump(), savedText);
    EXPECT_TRUE(observer->reports.empty());
  }
}

TEST_F(SettingsCubitTest, BadRecordsKeepWhatCanBeReadAndReportTheRest) {
  struct Case {
    const char* name;
    const char* content;
    size_t reports;
    int expectedPort;
    bool expectedReduceMotion;
  };
  // A wrong type costs only its own field and is not reported. Text that does not parse costs the
  // whole record: the cut-off file does contain port 26770, yet the default 26760 is expected.
  const Case cases[] = {
      // One badly typed player text no longer costs the other 34 settings.
      {"player name as a number", R"({"port": 26770, "reduceMotion": true, "playerDisplayName": 7})", 0, 26770, true},
      {"corrupt file", R"({"port": 26770, "reduce)", 1, 26760, false},
      {"not an object", "[1, 2, 3]", 1, 26760, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer->reports.clear();
    openStore();
    // The temporary stream closes at the end of this statement, so the content is complete on disk
    // before the holder reads it.
    std::ofstream(recordPath()) << c.content;
    test::LogCapture log("kestrune-state");

    SettingsCubit cubit;
    EXPECT_EQ(cubit.state().port, c.expectedPort);
    EXPECT_EQ(cubit.state().reduceMotion, c.expectedReduceMotion);
    EXPECT_FALSE(cubit.state().playerDisplayName);
    // Fatal on purpose, since the next line reads the first report.
    ASSERT_EQ(observer->reports.size(), c.reports);
    if (c.reports) EXPECT_EQ(observer->reports[0].holder, "SettingsCubit");
    EXPECT_EQ(storedRecord(), SettingsCubit::encode(cubit.state())) << "the record is written back in full";
  }
}

TEST_F(SettingsCubitTest, ModuleRegistersOneSharedHolderMadeOnFirstUse) {
  ServiceRegistry registry;
  registerSettingsModule(registry, ShellEnvironment{});
  // Registering must not build the holder, because building it already reads and writes the store.
  EXPECT_FALSE(registry.isCreated<SettingsCubit>());
  auto first = registry.get<SettingsCubit>();
  EXPECT_EQ(first, registry.get<SettingsCubit>());
  // The first use stored the record (written now, or at the next flush).
  EXPECT_TRUE(StateStore::installed()->flush());
  EXPECT_TRUE(test::exists(recordPath()));
}

}  // namespace
}  // namespace kestrune
