// Editing rules of the layout studio: snapping, mirror partners, drag targets, hit-testing and
// the mirrored edits.
#include "core/src/layout/layout_edit_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using E = CockpitElementId;
using G = LayoutEditGeometry;

// Builds a placement at neutral scale, so a test that compares against it also checks that the
// scale stayed at 1.
CockpitElementPlacement placedAt(double x, double y, bool visible = true) {
  return CockpitElementPlacement::create(x, y, 1, 1, 1, visible);
}

// The right stick stands at (0.7, 0.6), so the left stick's partner targets are x 0.3, y 0.6.
CockpitCanvasLayout canvasWithRightStick() {
  return CockpitCanvasLayout({{E::leftStick, placedAt(0.2, 0.2)}, {E::rightStick, placedAt(0.7, 0.6)}, {E::touchpad, placedAt(0.5, 0.5)}});
}

// Turns a guide into text so that an absent one can be compared too. std::to_string keeps six
// decimals, which makes a computed 1 - 0.7 equal to a written 0.3 although their binary values
// differ.
std::string guide(std::optional<double> g) { return g ? std::to_string(*g) : "none"; }

// Each axis snaps on its own, so one case can have x at a guide and y on the grid or left alone.
TEST(LayoutEditGeometry, SnapTable) {
  struct Case {
    const char* name;
    E id;
    double x, y;
    bool snap, mirror;
    double wantX, wantY;
    std::optional<double> guideX, guideY;
  };
  const std::vector<Case> cases = {
      {"near the centre: centre with a guide; y to the grid, without one", E::touchpad, 0.51, 0.33, true, false,
       0.5, 0.325, 0.5, std::nullopt},
      {"past the centre radius: grid, no guide", E::touchpad, 0.52, 0.3375, true, false, 0.525, 0.3375, {}, {}},
      {"between grid lines: stays", E::touchpad, 0.535, 0.41, true, false, 0.535, 0.41, {}, {}},
      {"against the left and top edges with snap: first grid line", E::touchpad, -0.3, -1, true, false, 0.025, 0.025,
       {}, {}},
      {"against the right and bottom edges with snap", E::touchpad, 1.4, 2, true, false, 0.975, 0.975, {}, {}},
      {"against the edges without snap: the limits", E::touchpad, -0.3, 1.4, false, false, 0.02, 0.98, {}, {}},
      {"snap off: nothing snaps", E::touchpad, 0.51, 0.326, false, false, 0.51, 0.326, {}, {}},
      {"left stick near the right stick's mirror: partner on both axes", E::leftStick, 0.31, 0.61, true, false, 0.3,
       0.6, 0.3, 0.6},
      {"mirror editing on: no partner snap, and the grid is out of reach", E::leftStick, 0.31, 0.61, true, true,
       0.31, 0.61, {}, {}},
      {"home has no partner", E::home, 0.31, 0.61, true, false, 0.31, 0.61, {}, {}},
      {"only x at the centre: only the vertical guide", E::leftStick, 0.505, 0.4137, true, false, 0.5, 0.4137, 0.5,
       {}},
      // Exactly at a radius: the difference comes out a hair above it in binary.
      {"exactly at the centre radius", E::touchpad, 0.516, 0.484, true, false, 0.5, 0.5, 0.5, 0.5},
      {"exactly at the partner radius", E::leftStick, 0.286, 0.586, true, false, 1 - 0.7, 0.6, 1 - 0.7, 0.6},
      {"exactly at the grid radius", E::touchpad, 0.131, 0.269, true, false, 0.125, 0.275, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the left stick cases have a partner in this canvas: the touchpad and home pair with
    // nothing, so they show the centre and grid rules alone.
    const SnapOutcome got = G::snap(c.id, c.x, c.y, canvasWithRightStick(), c.snap, c.mirror);
    // A small tolerance is needed because mirrored targets such as 1 - 0.7 are not exactly the
    // decimal they stand for.
    EXPECT_NEAR(got.x, c.wantX, 1e-12);
    EXPECT_NEAR(got.y, c.wantY, 1e-12);
    EXPECT_EQ(guide(got.guideX), guide(c.guideX));
    EXPECT_EQ(guide(got.guideY), guide(c.guideY));
  }
}

TEST(LayoutEditGeometry, PartnersPairUpBothWaysAndFourElementsHaveNone) {
  const std::vector<std::pair<E, E>> pairs = {{E::leftStick, E::rightStick}, {E::dpad, E::faceButtons},
                                              {E::l2, E::r2},               {E::l1, E::r1},
                                              {E::l3, E::r3},               {E::back, E::start}};
  // Pairs are listed once and checked in both directions, so a lookup that knows only one side of
  // a pair fails here.
  for (const auto& [a, b] : pairs) {
    EXPECT_EQ(G::partnerOf(a), b) << cockpit_element::name(a);
    EXPECT_EQ(G::partnerOf(b), a) << cockpit_element::name(b);
  }
  for (E alone : {E::home, E::menuButton, E::touchpad, E::touchClick}) {
    EXPECT_EQ(G::partnerOf(alone), std::nullopt) << cockpit_element::name(alone);
  }
}

TEST(LayoutEditGeometry, MirroredEditsMoveScaleAndHideThePartner) {
  CockpitLayoutConfig config;
  // Starts from a preset other than custom, so the change to custom after an edit can be seen.
  config.preset = ControllerStickLayoutPreset::asymmetric;
  config.touchpadLayout = CockpitCanvasLayout({{E::leftStick, placedAt(0.2, 0.3)}, {E::rightStick, placedAt(0.7, 0.6)},
                                               {E::dpad, placedAt(0.3, 0.7)}, {E::faceButtons, placedAt(0.7, 0.3)},
                                               {E::home, placedAt(0.5, 0.1)}, {E::menuButton, placedAt(0.6, 0.1)}});
  // Both canvases start out equal. An edit that also wrote to the touchpadless one would show up
  // as a difference from the starting config.
  config.touchpadlessLayout = config.touchpadLayout;

  struct Case {
    const char* name;
    CockpitLayoutConfig result;
    E element;
    CockpitElementPlacement want;
  };
  // Reads the touchpad canvas, the one edited below: the second-to-last argument of each edit
  // picks it, and the last one switches mirror editing.
  const auto tp = [](const CockpitLayoutConfig& c, E id) { return c.touchpadLayout.placementOf(id); };
  // A mirrored move puts the partner at 1 - x with the same y: 0.2 gives 0.8, and a move to -1,
  // held at 0.02, gives 0.98. Scale and visibility are copied instead, and the partner keeps its
  // own position, so the face buttons stay at (0.7, 0.3).
  const std::vector<Case> cases = {
      {"moved stick, its partner mirrored", G::moveElement(config, E::leftStick, 0.2, 0.4, true, true), E::rightStick,
       placedAt(0.8, 0.4)},
      {"moved to the edge, partner at the other edge", G::moveElement(config, E::leftStick, -1, 0.4, true, true),
       E::rightStick, placedAt(0.98, 0.4)},
      {"without mirror the partner stays", G::moveElement(config, E::leftStick, 0.2, 0.4, true, false), E::rightStick,
       placedAt(0.7, 0.6)},
      {"scale is shared", G::scaleElement(config, E::dpad, 1.4, true, true), E::faceButtons,
       CockpitElementPlacement::create(0.7, 0.3, 1.4, 1, 1, true)},
      {"scale beyond the limit is clamped", G::scaleElement(config, E::dpad, 9, true, false), E::dpad,
       CockpitElementPlacement::create(0.3, 0.7, 1.8, 1, 1, true)},
      {"hidden together", G::setElementVisible(config, E::dpad, false, true, true), E::faceButtons,
       placedAt(0.7, 0.3, false)},
      {"the menu can never be hidden", G::setElementVisible(config, E::menuButton, false, true, true), E::menuButton,
       placedAt(0.6, 0.1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tp(c.result, c.element), c.want);
    // This holds even for the refused hiding of the menu: the placement stays as it was, yet the
    // preset still becomes custom.
    EXPECT_EQ(c.result.preset, ControllerStickLayoutPreset::custom);
    EXPECT_EQ(c.result.touchpadlessLayout, config.touchpadlessLayout) << "the other canvas is untouched";
  }
  // Mirror editing is on here, so an element without a partner must move alone rather than drag
  // along whatever stands opposite.
  const auto homeMoved = G::moveElement(config, E::home, 0.3, 0.2, true, true);
  for (const auto& [id, placement] : homeMoved.touchpadLayout.entries()) {
    if (id != E::home) EXPECT_EQ(placement, config.touchpadLayout.placementOf(id)) << "no partner follows home";
  }
}

// The movement is in pixels and is divided by the canvas size: 60 of 600 adds 0.1 to x, and -30 of
// 300 takes 0.1 from y, giving (0.6, 0.4).
TEST(LayoutEditGeometry, DragTargetAddsTheWholeMovementToTheStart) {
  EXPECT_EQ(G::dragTarget({0.5, 0.5}, 60, -30, {600, 300}), (G::Point{0.6, 0.4}));
  // A canvas with no width or no height gives no target, since the movement could not be divided
  // by it. One zero side is enough, even when nothing moved along that side.
  EXPECT_EQ(G::dragTarget({0.5, 0.5}, 60, 0, {0, 300}), std::nullopt);
  EXPECT_EQ(G::dragTarget({0.5, 0.5}, 60, 0, {600, 0}), std::nullopt);
}

// Every element hidden except the ones given and the menu, which cannot hide (it stands top right).
CockpitCanvasLayout onlyShowing(std::vector<CockpitCanvasLayout::Entry> shown) {
  CockpitCanvasLayout layout;
  // updateElement returns a changed layout, so its result has to be assigned. Hiding comes first
  // because the later updates replace it for the elements to be shown.
  for (E id : cockpit_element::all()) layout = layout.updateElement(id, placedAt(0.5, 0.5, false));
  // Left at the centre, the still visible menu would lie where the touchpad tests pick, so it is
  // moved to the corner.
  layout = layout.updateElement(E::menuButton, placedAt(0.95, 0.05));
  for (const auto& [id, placement] : shown) layout = layout.updateElement(id, placement);
  return layout;
}

TEST(LayoutEditGeometry, HitTestPicksTheTopmostVisibleElementOnTheCanvas) {
  // touchClick comes after touchpad, so it is drawn over it where they overlap.
  const CockpitCanvasLayout layout = onlyShowing({{E::touchpad, placedAt(0.5, 0.5)}, {E::touchClick, placedAt(0.5, 0.5)},
                                                  {E::leftStick, placedAt(0.15, 0.3)}, {E::rightStick, placedAt(0.85, 0.3, false)}});
  const CanvasSize canvas{1300, 600};
  // The point (650, 300) is the middle of the 1300 by 600 canvas, where the touchpad and
  // touchClick both stand. The one drawn last wins.
  EXPECT_EQ(G::hitTest(layout, canvas, true, 650, 300), E::touchClick);
  EXPECT_EQ(G::hitTest(layout, canvas, false, 650, 300), std::nullopt) << "touchpad-only elements are not there";
  // Placements are fractions of the canvas while the hit point is in pixels, hence the
  // multiplication: the left stick's middle is (195, 180).
  EXPECT_EQ(G::hitTest(layout, canvas, true, 0.15 * 1300, 0.3 * 600), E::leftStick);
  EXPECT_EQ(G::hitTest(layout, canvas, true, 0.85 * 1300, 0.3 * 600), std::nullopt) << "hidden";
  EXPECT_EQ(G::hitTest(layout, canvas, true, 2, 598), std::nullopt) << "empty corner";
  EXPECT_EQ(G::hitTest(layout, {0, 0}, true, 0, 0), std::nullopt);

  // touchClick still has a placement at the centre here, but a hidden one, so the search must go
  // on to the touchpad instead of stopping.
  const CockpitCanvasLayout hiddenTop = onlyShowing({{E::touchpad, placedAt(0.5, 0.5)}});
  EXPECT_EQ(G::hitTest(hiddenTop, canvas, true, 650, 300), E::touchpad) << "a hidden element lets the one below be picked";
}

}  // namespace
}  // namespace kestrune
