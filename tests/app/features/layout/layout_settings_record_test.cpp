// The studio over the real settings record: what a restart brings back.
#include <gtest/gtest.h>

#include "app/core/di/modules/feature_modules.h"
#include "app/features/layout/settings_cubit_layout_settings.h"
#include "core/src/layout/custom_layout_templates.h"
#include "tests/app/features/layout/layout_editor_support.h"

namespace kestrune::layout_test {
namespace {

class LayoutSettingsRecordTest : public LayoutEditorTest {
 protected:
  void SetUp() override {
    LayoutEditorTest::SetUp();
    StateStore::install(store);
  }
  void TearDown() override {
    LayoutEditorTest::TearDown();
    if (record) record->close();
    record.reset();
    StateStore::install(nullptr);
  }
  LayoutEditorCubit& makeOverRecord() {
    record = std::make_shared<SettingsCubit>();
    auto d = deps();
    d.settings = std::make_shared<SettingsCubitLayoutSettings>(record);
    editor = std::make_unique<LayoutEditorCubit>(std::move(d));
    editor->initialize();
    return *editor;
  }
  std::shared_ptr<SettingsCubit> record;
};

TEST_F(LayoutSettingsRecordTest, EditedLayoutStyleAndTemplatesComeBackAfterARestart) {
  auto& before = makeOverRecord();
  before.setButtonStyle(FaceButtonStyle::playstation);
  before.setWithTouchpad(false);
  before.beginElementDrag(E::leftStick);
  before.dragElementBy(E::leftStick, 83, 41, {1000, 500});
  before.endElementDrag();
  // The touchpad mode is off by now, so the drag and this mirrored toggle both work on the canvas
  // without touchpad.
  before.setMirrorSymmetric(true);
  before.toggleElementVisibility(E::l3);
  const CockpitLayoutConfig edited = state().workingConfig;
  EXPECT_EQ(record->state().cockpitLayoutConfig(), edited);
  EXPECT_FALSE(record->state().virtualTouchpadEnabled);
  bool saved = false;
  before.saveCustomTemplate(false, "Couch", [&] { saved = true; });
  // The save reports through its callback, and flushing moves it along. The limit of five turns a
  // callback that does not come into a failed assertion instead of an endless loop.
  for (int i = 0; i < 5 && !saved; ++i) store->flush();
  ASSERT_TRUE(saved);

  // Quit: holders close, the store writes everything and lets go of its folder.
  before.close();
  editor.reset();
  record->close();
  record.reset();
  StateStore::install(nullptr);
  // The old store has to let go of the folder before openStore() opens the same one again, so the
  // holders close first and the installed pointer is cleared.
  store.reset();
  openStore();
  StateStore::install(store);

  makeOverRecord();
  // The record keeps positions to four decimals.
  EXPECT_EQ(state().workingConfig, *CockpitLayoutConfig::fromJson(edited.toJson()));
  // l3 was hidden on this canvas, so it is read from there and not through placement(), which now
  // looks at the touchpad canvas.
  EXPECT_FALSE(state().workingConfig.touchpadlessLayout.placementOf(E::l3).visible);
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::playstation);
  EXPECT_TRUE(state().withTouchpad) << "the studio always opens on the touchpad canvas";
  EXPECT_EQ(state().activeTemplateTitle, "Modern Asymmetric");
  ASSERT_EQ(state().customTemplates.size(), 1u);
  EXPECT_EQ(state().customTemplates[0].title, "Couch");
  EXPECT_EQ(state().customTemplates[0].buttonStyle, FaceButtonStyle::playstation);
}

// The stored layout changed elsewhere (the settings' reset, then its undo): the studio shows it at
// once, and its own undo steps back to what it showed. A change of another setting leaves the
// studio's layout alone, and so does a reset in the middle of a drag (the drag's end writes its own).
TEST_F(LayoutSettingsRecordTest, TheStudioShowsTheStoredLayoutWhenItChangesElsewhere) {
  auto& studio = makeOverRecord();
  studio.setButtonStyle(FaceButtonStyle::playstation);
  studio.resetToDefaultPreset(ControllerStickLayoutPreset::symmetricTop);
  studio.beginElementDrag(E::leftStick);
  studio.dragElementBy(E::leftStick, 83, 41, {1000, 500});
  studio.endElementDrag();
  const CockpitLayoutConfig edited = state().workingConfig;
  // If the edited layout equalled the defaults, the reset below would change nothing and its check
  // would prove nothing.
  ASSERT_FALSE(edited == DsuSettings::defaults().cockpitLayoutConfig());
  record->setReduceMotion(true);
  // The studio hears of record changes on the main loop, so the loop is drained before looking;
  // without this, an unwanted reaction could still be waiting unseen.
  test::drainMainLoop();
  EXPECT_EQ(state().workingConfig, edited) << "another setting changed nothing here";

  // A copy of the whole record, since the reset overwrites the live one.
  const DsuSettings before = record->state();
  record->resetToDefaults();
  test::drainMainLoop();
  EXPECT_EQ(state().workingConfig, DsuSettings::defaults().cockpitLayoutConfig()) << "the reset shows at once";
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::xbox);

  record->restore(before);  // the reset's undo
  test::drainMainLoop();
  EXPECT_EQ(state().workingConfig, edited);
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::playstation);
  // The reset and its restore each became a step in the studio's history, so one undo leads back
  // to the defaults it showed in between, and that is written to the record as well.
  studio.undo();
  EXPECT_EQ(state().workingConfig, DsuSettings::defaults().cockpitLayoutConfig()) << "the studio's undo steps back";
  EXPECT_EQ(record->state().cockpitLayoutConfig(), state().workingConfig);
  studio.redo();
  EXPECT_EQ(state().workingConfig, edited);

  studio.beginElementDrag(E::rightStick);
  studio.dragElementBy(E::rightStick, -60, 20, {1000, 500});
  const CockpitLayoutConfig dragged = state().workingConfig;
  // The record really is reset here, but the drag goes on from its own layout. Its end writes that
  // layout over the defaults, so the drag wins.
  record->resetToDefaults();
  test::drainMainLoop();
  EXPECT_EQ(state().workingConfig, dragged) << "the element under the pointer stays there";
  studio.endElementDrag();
  EXPECT_EQ(record->state().cockpitLayoutConfig(), dragged);
}

TEST_F(LayoutSettingsRecordTest, RegisteredEditorStartsFromTheRecordAndWritesToIt) {
  const auto stored = CustomLayoutTemplates::make("Stored", FaceButtonStyle::xbox,
                                                  CockpitLayoutConfig::wiiRemotePortrait(), false, 9, "d");
  // Stored before the modules are registered, so the template is there when the editor reads its
  // own templates at creation.
  store->write(CustomLayoutTemplates::kStoreKey, CustomLayoutTemplates::toStored({stored}));
  ServiceRegistry registry;
  ShellEnvironment environment;
  environment.clock = clock;
  registerSettingsModule(registry, environment);
  registerLayoutModule(registry, environment);
  auto settingsCubit = registry.get<SettingsCubit>();
  // Set before the first lookup of the editor, because that lookup creates and initialises it from
  // the record.
  settingsCubit->setCockpitLayoutConfig(CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop));
  settingsCubit->setFaceButtonStyle(FaceButtonStyle::nintendo);

  auto registered = registry.get<LayoutEditorCubit>();
  // Both lookups return the same pointer, so an edit in progress is shared by whoever asks for the
  // editor.
  EXPECT_EQ(registered, registry.get<LayoutEditorCubit>()) << "one for the whole run";
  auto catalogA = registry.get<LayoutCatalogCubit>();
  auto catalogB = registry.get<LayoutCatalogCubit>();
  EXPECT_NE(catalogA, catalogB) << "the catalogue holder is made anew for each lookup";
  catalogA->close();
  catalogB->close();
  EXPECT_EQ(registered->state().workingConfig, settingsCubit->state().cockpitLayoutConfig()) << "initialised once made";
  EXPECT_EQ(registered->state().buttonStyle, FaceButtonStyle::nintendo);
  ASSERT_EQ(registered->state().customTemplates.size(), 1u);

  registered->applyWiiRemotePreset();
  EXPECT_EQ(settingsCubit->state().cockpitLayoutConfig(), CockpitLayoutConfig::wiiRemotePortrait());
  EXPECT_EQ(settingsCubit->state().faceButtonStyle, FaceButtonStyle::wiiRemote);
  // The editor closes before the settings it listens to, and the registry lets go of both last.
  registered->close();
  settingsCubit->close();
  registry.reset();
}

}  // namespace
}  // namespace kestrune::layout_test
