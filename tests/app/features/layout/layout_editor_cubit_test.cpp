// The layout studio's holder: gestures with snapping, history, live pushes with their throttle,
// edits and no-ops, and the start from the settings record.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/features/layout/layout_editor_support.h"

namespace kestrune::layout_test {
namespace {

// Drives the layout studio's editor through its public calls and reads the outcome from three
// places: its state, the recorded settings and the recorded pushes. A drag runs from
// beginElementDrag through its steps to endElementDrag, and the tests expect one undo entry, one
// settings write and a last push for the whole of it. Time comes from a manual clock, so the push
// counts follow from the clock steps written in the tests. Positions are fractions of the canvas,
// which is why pixel offsets come with a canvas size.
constexpr CanvasSize kCanvas{600, 300};

// Positions are sums and quotients of doubles, so exact equality could fail on rounding; 1e-9 is
// still far below the 0.0017 of a one-pixel step.
bool nearly(double a, double b) { return std::fabs(a - b) < 1e-9; }

// ---- drag gestures ------------------------------------------------------------------------------

TEST_F(LayoutEditorTest, SlowDragLeavesAndReentersGridLinesAndCrossesTheCentre) {
  auto& editor = make();
  editor.setLivePreviewEnabled(false);
  editor.setElementCoordinates(E::home, 0.3, 0.5 - 0.0375);  // on a grid line, away from the centre
  // The coordinate edit above can leave its own undo entry, so the gesture is counted from here
  // and not from zero.
  const int undoBefore = static_cast<int>(state().undoStack.size());

  // 200 motion events of one pixel each, on a canvas 600 pixels wide: 0.0017 per step, well under
  // the grid's snap radius (0.006).
  editor.beginElementDrag(E::home);
  std::vector<double> xs{0};  // xs[i]: x after step i
  std::vector<std::optional<double>> guides{std::nullopt};
  for (int step = 1; step <= 200; ++step) {
    // The offset is the total since the gesture began, not the last motion: step 30 means 30 px
    // from the start, or 0.3 + 30/600 = 0.35. Measured from the held position instead, one pixel
    // at a time would never get beyond the snap radius and the element would stick to its line.
    editor.dragElementBy(E::home, step, 0, kCanvas);
    xs.push_back(placement(E::home).x);
    guides.push_back(state().activeSnapX);
  }
  const auto offset = [](int step) { return 0.3 + step / 600.0; };

  // Step 3 is at 0.305, 0.005 from the line and inside the 0.006 radius; step 4 is at 0.3067 and
  // outside it.
  for (int step = 1; step <= 3; ++step) EXPECT_TRUE(nearly(xs[step], 0.3)) << "held by the line at step " << step;
  EXPECT_TRUE(nearly(xs[4], offset(4))) << "left the line once 4 px away";
  // The line at 0.325 catches from both sides: step 12 is at 0.32 and step 18 at 0.33, both 0.005
  // away, while steps 11 and 19 are 0.0067 away and free.
  for (int step = 12; step <= 18; ++step) EXPECT_TRUE(nearly(xs[step], 0.325)) << "next line at step " << step;
  EXPECT_TRUE(nearly(xs[11], offset(11)));
  EXPECT_TRUE(nearly(xs[19], offset(19))) << "and left it again";
  // The centre pulls from further off than a grid line. Steps 111 and 129 are at 0.485 and 0.515,
  // 0.015 from the centre, and still held; step 130 is at 0.5167 and let go. The guide is set
  // while the centre holds and cleared with it.
  for (int step = 111; step <= 129; ++step) {
    EXPECT_TRUE(nearly(xs[step], 0.5)) << "centre at step " << step;
    EXPECT_EQ(guides[step], 0.5);
  }
  EXPECT_TRUE(nearly(xs[130], offset(130)));
  EXPECT_EQ(guides[130], std::nullopt);
  EXPECT_TRUE(nearly(xs[200], offset(200))) << "the end lands where the pointer is";

  editor.endElementDrag();
  EXPECT_EQ(state().undoStack.size(), static_cast<size_t>(undoBefore + 1)) << "one gesture, one undo entry";
  EXPECT_EQ(state().activeSnapX, std::nullopt);
  editor.undo();
  EXPECT_TRUE(nearly(placement(E::home).x, 0.3)) << "the whole drag undone at once";
}

TEST_F(LayoutEditorTest, DragStepsOnACanvasWithoutSizeChangeNothing) {
  auto& editor = make();
  const auto before = state().workingConfig;
  editor.beginElementDrag(E::leftStick);
  // A width of 0 gives no way to turn 40 px into a fraction, so the step must be dropped whole,
  // its vertical part included, although the height is valid.
  editor.dragElementBy(E::leftStick, 40, 40, {0, 300});
  editor.endElementDrag();
  EXPECT_EQ(state().workingConfig, before);
  EXPECT_TRUE(state().undoStack.empty());
  EXPECT_EQ(settings->layoutWrites, 0);
  EXPECT_TRUE(pushes.empty()) << "a gesture that changed nothing sends nothing";
}

TEST_F(LayoutEditorTest, MirroredDragMovesThePartnerAndNeverSnapsToIt) {
  auto& editor = make();
  editor.setMirrorSymmetric(true);
  editor.beginElementDrag(E::leftStick);
  // Absolute fractions this time, chosen more than 0.006 from the nearby grid lines so that
  // nothing rounds them. The partner follows to 1 - 0.2113 = 0.7887, so its mirrored place is the
  // dragged stick's own last position; snapping to that would hold the stick where it is.
  editor.updateElementPosition(E::leftStick, 0.2113, 0.4413);
  EXPECT_TRUE(nearly(placement(E::leftStick).x, 0.2113));
  EXPECT_TRUE(nearly(placement(E::rightStick).x, 1 - 0.2113));
  EXPECT_TRUE(nearly(placement(E::rightStick).y, 0.4413));
  EXPECT_EQ(state().activeSnapX, std::nullopt);
  editor.endElementDrag();

  editor.setMirrorSymmetric(false);
  editor.setElementCoordinates(E::rightStick, 0.7, 0.6);
  editor.beginElementDrag(E::leftStick);
  // The partner at 0.7 has its mirrored place at 0.3. The pointer is 0.009 away on both axes,
  // beyond the grid's 0.006, so it is the partner's place that catches the stick here and not a
  // grid line.
  editor.updateElementPosition(E::leftStick, 0.309, 0.609);
  EXPECT_TRUE(nearly(placement(E::leftStick).x, 1 - 0.7));
  EXPECT_TRUE(nearly(placement(E::leftStick).y, 0.6));
  EXPECT_EQ(state().activeSnapY, 0.6);
  EXPECT_TRUE(nearly(placement(E::rightStick).x, 0.7)) << "without mirror the partner stays";
}

TEST_F(LayoutEditorTest, EdgeResizeIsOneGestureAndIsNotMirrored) {
  auto& editor = make();
  const auto rightStickBefore = placement(E::rightStick);
  editor.setMirrorSymmetric(true);
  editor.beginElementDrag(E::touchpad);
  const auto before = placement(E::touchpad);
  for (int step = 1; step <= 5; ++step) editor.resizeElementByEdge(E::touchpad, kCanvas, {.right = 4});
  editor.endElementDrag();
  const auto after = placement(E::touchpad);
  EXPECT_GT(after.widthScale, before.widthScale);
  // The stored x follows the middle of the element, so widening to the right alone has to raise it
  // as well.
  EXPECT_GT(after.x, before.x) << "the right edge moved, the left one stayed";
  EXPECT_EQ(placement(E::rightStick), rightStickBefore);
  // Five resize steps leave one entry, and switching mirror on leaves none.
  EXPECT_EQ(state().undoStack.size(), 1u);
  EXPECT_EQ(settings->layoutWrites, 1);
  EXPECT_EQ(state().selectedElement, E::touchpad);
}

// ---- live pushes ----------------------------------------------------------------------------------

TEST_F(LayoutEditorTest, GesturePushesAtMostEvery40MsAndAlwaysTheFinalLayout) {
  auto& editor = make();
  editor.setTargetPlayerNumber(3);
  // Choosing a new player sends the layout at once; that push is cleared so the counts below
  // belong to the gesture.
  pushes.clear();

  // Pan events every 10 ms for 95 ms: throttled pushes at 0, 40 and 80 ms; the step at 90 ms is
  // dropped, and the end of the drag sends it.
  editor.beginElementDrag(E::leftStick);
  // Step n runs at (n - 1) * 10 ms, so steps 1, 5 and 9 are sent at 0, 40 and 80 ms. Step 10, at
  // 90 ms, is only 10 ms after the last push and is held back.
  for (int step = 1; step <= 10; ++step) {
    editor.dragElementBy(E::leftStick, 7.3 * step, 3.1 * step, kCanvas);
    clock->advance(10ms);
  }
  ASSERT_EQ(pushes.size(), 3u);
  for (size_t i = 1; i < pushes.size(); ++i) EXPECT_GE(pushes[i].at - pushes[i - 1].at, 40ms);
  EXPECT_NE(pushes.back().layout, state().workingConfig) << "the last step was held back";
  EXPECT_EQ(settings->layoutWrites, 0) << "the record waits for the end of the gesture";

  // The clock is at 100 ms, 20 ms after the last push, so the closing push must ignore the
  // throttle; otherwise the player would be left with the layout of step 9.
  editor.endElementDrag();
  ASSERT_EQ(pushes.size(), 4u);
  EXPECT_EQ(pushes.back().layout, state().workingConfig);
  EXPECT_EQ(pushes.back().player, 3);
  EXPECT_EQ(pushes.back().slug, "asymmetric-modern");
  EXPECT_EQ(settings->layoutWrites, 1);
  EXPECT_EQ(settings->layout, state().workingConfig);

  // Slider gestures follow the same rule, with no emit at their end.
  clock->advance(100ms);
  // The clock stands still during these three edits: the first is sent because 100 ms have passed,
  // the other two are held back, and the end sends the sixth push. Together they add one settings
  // write and one undo entry.
  editor.beginInteractiveEdit();
  editor.setElementScale(E::leftStick, 1.2);
  editor.setElementScale(E::leftStick, 1.3);
  editor.setElementCoordinates(E::leftStick, 0.3, {}, true);
  EXPECT_EQ(pushes.size(), 5u);
  editor.endInteractiveEdit();
  EXPECT_EQ(pushes.size(), 6u);
  EXPECT_EQ(pushes.back().layout, state().workingConfig);
  EXPECT_EQ(settings->layoutWrites, 2);
  EXPECT_EQ(state().undoStack.size(), 2u);
}

TEST_F(LayoutEditorTest, LiveSyncOffSendsNothingAndTurningItOnSendsAtOnce) {
  auto& editor = make();
  editor.setLivePreviewEnabled(false);
  editor.beginElementDrag(E::dpad);
  editor.dragElementBy(E::dpad, 30, 0, kCanvas);
  editor.endElementDrag();
  editor.toggleElementVisibility(E::l3);
  EXPECT_TRUE(pushes.empty());
  // One write from the end of the drag and one from the visibility change.
  EXPECT_EQ(settings->layoutWrites, 2) << "the record is written either way";

  editor.setLivePreviewEnabled(true);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].layout, state().workingConfig);
}

TEST_F(LayoutEditorTest, TargetPlayerIsClampedToTheEightSlotsAndGetsTheLayout) {
  auto& editor = make();
  struct Case {
    int asked, want;
    bool pushed;
  };
  // The cases run in order on one editor, and a push goes out only if the clamped number differs
  // from the current one. Asking for 0 gives 1, which is already the target, so nothing is sent;
  // -4 also gives 1, but comes after 6 and is sent.
  const std::vector<Case> cases = {{0, 1, false}, {9, 8, true}, {6, 6, true}, {6, 6, false}, {-4, 1, true}};
  for (const auto& c : cases) {
    pushes.clear();
    editor.setTargetPlayerNumber(c.asked);
    EXPECT_EQ(state().targetPlayerNumber, c.want) << c.asked;
    ASSERT_EQ(pushes.size(), c.pushed ? 1u : 0u) << c.asked;
    if (c.pushed) EXPECT_EQ(pushes[0].player, c.want);
  }
}

// ---- edits, history and no-ops --------------------------------------------------------------------

TEST_F(LayoutEditorTest, EditsAndNoOps) {
  auto& editor = make();
  EXPECT_EQ(state().workingConfig.preset, ControllerStickLayoutPreset::asymmetric);

  struct Case {
    const char* name;
    std::function<void()> act;
    bool changes;
  };
  // The actions build on each other and read the current placement when they run, so the small
  // offsets are measured from the layout of that moment. The menu button cannot be hidden, so its
  // toggle counts as no change.
  const std::vector<Case> cases = {
      {"hiding the menu", [&] { editor.toggleElementVisibility(E::menuButton); }, false},
      {"a move below 0.001", [&] { editor.setElementCoordinates(E::leftStick, placement(E::leftStick).x + 0.0009, {}); },
       false},
      {"a scale step below 0.002", [&] { editor.setElementScale(E::leftStick, placement(E::leftStick).scale + 0.0015); },
       false},
      {"the same orientation", [&] { editor.setOrientation(CockpitOrientation::landscape); }, false},
      {"undo with nothing to undo", [&] { editor.undo(); }, false},
      {"centring the touchpad, already at x 0.5",
       [&] {
         // Centring works on the selected element, and this selection also serves the vertical
         // case that follows.
         editor.selectElement(E::touchpad);
         editor.centerSelectedHorizontally();
       },
       false},
      {"centring it vertically", [&] { editor.centerSelectedVertically(); }, true},
      {"portrait", [&] { editor.setOrientation(CockpitOrientation::portrait); }, true},
      {"a scale step", [&] { editor.setElementScale(E::leftStick, 1.25); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto undoBefore = state().undoStack.size();
    const auto before = state().workingConfig;
    c.act();
    // A no-op must leave the history alone too; an entry for an unchanged layout would make one
    // undo appear to do nothing.
    EXPECT_EQ(state().undoStack.size(), undoBefore + (c.changes ? 1 : 0));
    EXPECT_EQ(state().workingConfig == before, !c.changes);
  }
  EXPECT_EQ(state().workingConfig.preset, ControllerStickLayoutPreset::custom) << "edited presets become custom";
  EXPECT_EQ(state().workingConfig.orientation, CockpitOrientation::portrait);
  // The history holds the vertical centring, portrait and the scale step, in that order, so two
  // undos remove the orientation change and keep the centring.
  editor.undo();  // the scale step
  editor.undo();  // portrait
  EXPECT_EQ(state().workingConfig.orientation, CockpitOrientation::landscape) << "orientation is part of the layout";
}

TEST_F(LayoutEditorTest, HidingWithMirrorHidesThePartnerToTheSameValue) {
  auto& editor = make();
  editor.setMirrorSymmetric(true);
  editor.toggleElementVisibility(E::faceButtons);  // both were visible: both hidden
  EXPECT_FALSE(placement(E::dpad).visible);
  EXPECT_FALSE(placement(E::faceButtons).visible);

  editor.setMirrorSymmetric(false);
  editor.toggleElementVisibility(E::dpad);  // only the d-pad back
  editor.setMirrorSymmetric(true);
  // The partner takes the new value of the toggled element. Flipping both would hide the d-pad and
  // show the face buttons, leaving the pair out of step.
  editor.toggleElementVisibility(E::dpad);  // hidden again, and the face buttons set (not flipped) to hidden
  EXPECT_FALSE(placement(E::dpad).visible);
  EXPECT_FALSE(placement(E::faceButtons).visible);

  editor.setWithTouchpad(false);
  EXPECT_EQ(settings->touchpad, false);
  // placement() reads the active canvas, which is now the one without touchpad; the toggles above
  // were made on the other.
  EXPECT_TRUE(placement(E::dpad).visible) << "the other canvas was not touched";
}

TEST_F(LayoutEditorTest, ThirtySixthEditDropsTheOldestAndAnEditAfterUndoEmptiesRedo) {
  auto& editor = make();
  const auto original = state().workingConfig;
  // 36 edits, from x 0.12 to 0.82, against a history of 35 entries. Coordinates set directly are
  // not snapped: 0.78 stays 0.78 although the grid line at 0.775 is only 0.005 away.
  for (int n = 1; n <= 36; ++n) editor.setElementCoordinates(E::home, 0.1 + n * 0.02, {});
  EXPECT_EQ(state().undoStack.size(), 35u);
  // Index 0 is the oldest entry, and it goes first when the history is full.
  EXPECT_FALSE(state().undoStack[0] == original) << "the first layout dropped out";

  editor.undo();
  editor.undo();
  EXPECT_EQ(state().redoStack.size(), 2u);
  // Two undos lead from edit 36 back to edit 34, x = 0.78; the redo then gives edit 35, x = 0.80.
  EXPECT_TRUE(nearly(placement(E::home).x, 0.1 + 34 * 0.02));
  editor.redo();
  EXPECT_TRUE(nearly(placement(E::home).x, 0.1 + 35 * 0.02));
  EXPECT_EQ(settings->layout, state().workingConfig) << "undo and redo write the record";

  // One redo entry is left at this point. It belongs to a layout that this edit replaces, so it
  // has to go.
  editor.setElementCoordinates(E::home, 0.33, {});
  EXPECT_TRUE(state().redoStack.empty());
  EXPECT_FALSE(state().canRedo());
}

TEST_F(LayoutEditorTest, UndoMovesOnlyTheLayoutNotStyleOrTemplateTitle) {
  auto& editor = make();
  const auto before = state().workingConfig;
  editor.selectElement(E::dpad);
  // One call changes layout, orientation, style, title and slug, but only the layout, which
  // includes the orientation, goes into the history. After the undo the title therefore still
  // names the preset.
  editor.applyWiiRemotePreset();
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::wiiRemote);
  EXPECT_EQ(settings->style, FaceButtonStyle::wiiRemote);
  EXPECT_EQ(state().workingConfig.orientation, CockpitOrientation::portrait);
  EXPECT_EQ(pushes.back().slug, "wii_remote_portrait");

  editor.undo();
  EXPECT_EQ(state().workingConfig, before);
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::wiiRemote);
  EXPECT_EQ(state().activeTemplateTitle, "Nintendo Wii Remote (Portrait)");
  EXPECT_EQ(state().selectedElement, E::dpad);

  editor.resetToDefaultPreset(ControllerStickLayoutPreset::symmetricBottom);
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::wiiRemote) << "a preset reset keeps the style";
  EXPECT_EQ(state().activeTemplateSlug, "symmetricBottom");
  EXPECT_EQ(state().activeTemplateTitle, "Symmetric Bottom");
  EXPECT_EQ(pushes.back().slug, "symmetricBottom");
}

TEST_F(LayoutEditorTest, ResetSelectedElementAfterAnEditGoesToTheAsymmetricPlace) {
  auto& editor = make();
  const auto asymmetric = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::asymmetric);
  const auto symmetricTop = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop);
  // If both presets had the right stick in the same place, the two resets below could not be told
  // apart.
  ASSERT_NE(asymmetric.touchpadLayout.placementOf(E::rightStick), symmetricTop.touchpadLayout.placementOf(E::rightStick));
  editor.selectElement(E::rightStick);

  editor.resetToDefaultPreset(ControllerStickLayoutPreset::symmetricTop);
  // Any edit turns the preset into custom, and the reset looks up the place by the current preset,
  // so this scale step decides where the stick goes.
  editor.setElementScale(E::rightStick, 1.5);
  editor.resetSelectedElement();
  EXPECT_EQ(placement(E::rightStick), asymmetric.touchpadLayout.placementOf(E::rightStick))
      << "an edited layout is custom, whose places are the asymmetric ones";

  editor.resetToDefaultPreset(ControllerStickLayoutPreset::symmetricTop);
  editor.resetSelectedElement();
  EXPECT_EQ(placement(E::rightStick), symmetricTop.touchpadLayout.placementOf(E::rightStick))
      << "unedited, the preset's own place";
}

TEST_F(LayoutEditorTest, ApplyingATemplatePushesWithItsSlug) {
  auto& editor = make();
  const auto templates = ControllerLayoutCatalog::builtInLayouts();
  // A reference into the local list, which has to stay alive until the last check.
  const auto& snes = templates.at(3);
  editor.applyTemplate(snes);
  EXPECT_EQ(state().workingConfig, snes.layoutData);
  EXPECT_EQ(state().buttonStyle, snes.buttonStyle);
  EXPECT_EQ(state().activeTemplateTitle, snes.title);
  EXPECT_EQ(settings->layout, snes.layoutData);
  EXPECT_EQ(settings->style, snes.buttonStyle);
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes.back().slug, snes.slug);
  EXPECT_EQ(pushes.back().layout, snes.layoutData);
}

// ---- start ----------------------------------------------------------------------------------------

TEST_F(LayoutEditorTest, InitializeTakesTheRecordOnceAndKeepsTouchpadModeAndTitle) {
  // The record is filled before the editor is built, and with values that differ from the
  // fixture's defaults, so a match after initialize() shows that they were read.
  settings->layout = CockpitLayoutConfig::fromPreset(ControllerStickLayoutPreset::symmetricTop).copyWith(
      CockpitOrientation::portrait);
  settings->style = FaceButtonStyle::playstation;
  settings->touchpad = false;
  auto& editor = make();
  editor.setTargetPlayerNumber(5);
  editor.initialize();
  EXPECT_EQ(state().workingConfig, settings->layout);
  EXPECT_EQ(state().buttonStyle, FaceButtonStyle::playstation);
  EXPECT_TRUE(state().withTouchpad);
  EXPECT_EQ(state().activeTemplateTitle, "Modern Asymmetric");
  EXPECT_EQ(state().targetPlayerNumber, 5);
  EXPECT_EQ(state().templates.size(), 7u);

  // A later call (a rebuild of the window, say) leaves the edit in progress alone.
  editor.beginElementDrag(E::leftStick);
  // A drag is written to the record only at its end, so reading the record again here would throw
  // the movement away.
  editor.dragElementBy(E::leftStick, 50, 0, kCanvas);
  const auto editing = state().workingConfig;
  editor.initialize();
  EXPECT_EQ(state().workingConfig, editing);
}

TEST_F(LayoutEditorTest, TemplateFetchThatEndsAfterCloseIsDropped) {
  // deps() copies the repository pointer when the editor is made, so the replacement has to be in
  // place before make().
  backend = std::make_shared<testing::FakeHostedBackend>();
  backend->deferred = true;
  backend->tables["controller_layouts"] = {
      ControllerLayoutCatalog::builtInLayouts().at(0).toSupabase()};
  repository = std::make_shared<LayoutRepository>(backend);
  auto& editor = make();
  editor.initialize();
  editor.close();
  // The count of 1 shows that the answer was delivered after the close, so the empty list below is
  // not just a query that never ran.
  EXPECT_EQ(backend->runPending(), 1);
  EXPECT_TRUE(state().communityTemplates.empty()) << "nothing emitted after close";

  // A new editor over the same repository, this time left open, shows that the same row does
  // arrive.
  make().initialize();
  EXPECT_EQ(backend->runPending(), 1);
  EXPECT_EQ(state().templates.size(), 7u) << "the built-ins stay the official templates";
  EXPECT_EQ(state().communityTemplates.size(), 1u) << "the rows are community templates";
}

}  // namespace
}  // namespace kestrune::layout_test
