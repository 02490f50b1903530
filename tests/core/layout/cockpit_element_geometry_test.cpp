/*
 * Checks how a placement, given as a centre in fractions of the canvas plus scale factors, becomes
 * a pixel size and a rectangle, and how dragging edges turns into a new placement. The drag tests
 * mostly pass the result of resizeEdge back through resolveRect, so they judge where the edges end
 * up and not just the stored factors. Placements are plain values and resizing returns a new one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {
namespace {

using E = CockpitElementId;
constexpr CanvasSize kPortrait{390, 845};
constexpr CanvasSize kLandscape{845, 390};

// All factors are 1 and no aspect ratio is given, so sizes come out at the element's base size
// unless a limit applies.
CockpitElementPlacement at(double x, double y) { return CockpitElementPlacement::create(x, y, 1, 1, 1, true); }

TEST(CockpitElementGeometry, PixelSizesFollowTheElementKind) {
  struct Case {
    const char* name;
    E element;
    CanvasSize canvas;
    bool touchpad;
    CockpitElementPlacement placement;
    double width;
    double height;
  };
  // The touchpad's base here is 312.65 x 257.4, and an aspect ratio only shrinks it: 4:3 gives a
  // height of 234.4875, which fits, while 0.5 would need a height of 625.3, so the height stays
  // and the width becomes 128.7. On the 10 x 10 canvas the upper limit is 9.6, below the minimum
  // of 24, and the minimum wins.
  const Case cases[] = {
      {"stick click on a portrait canvas", E::l3, kPortrait, true, at(0.5, 0.5), 78, 39},
      {"face cluster, touchpad canvas", E::faceButtons, kLandscape, true, at(0.5, 0.5), 159.9, 159.9},
      {"face cluster, touchpadless canvas", E::faceButtons, kLandscape, false, at(0.5, 0.5), 195, 195},
      {"touchpad 4:3 keeps the width", E::touchpad, kLandscape, true,
       CockpitElementPlacement::create(0.5, 0.5, 1, 1, 1, true, 4.0 / 3.0), 312.65, 234.4875},
      {"touchpad aspect ignored once an axis factor moved", E::touchpad, kLandscape, true,
       CockpitElementPlacement::create(0.5, 0.5, 1, 1.01, 1, true, 4.0 / 3.0), 315.7765, 257.4},
      {"tall aspect keeps the height", E::touchpad, kLandscape, true,
       CockpitElementPlacement::create(0.5, 0.5, 1, 1, 1, true, 0.5), 128.7, 257.4},
      {"shoulder at full scale factors", E::l1, kLandscape, true,
       CockpitElementPlacement::create(0.5, 0.5, 1.8, 2.5, 2.5, true), 105.625 * 4.5, 40.95 * 4.5},
      {"width capped at 0.96 of the canvas", E::touchpad, CanvasSize{300, 200}, true,
       CockpitElementPlacement::create(0.5, 0.5, 1.8, 2.5, 1, true), 288, 192},
      {"HUD menu minimum", E::menuButton, CanvasSize{300, 200}, true, at(0.5, 0.5), 32, 28},
      {"square canvas counts as landscape", E::home, CanvasSize{500, 500}, true, at(0.5, 0.5), 46, 47.5},
      {"tiny canvas: lower bound wins when bounds cross", E::dpad, CanvasSize{10, 10}, true, at(0.5, 0.5), 24, 22},
  };
  for (const auto& c : cases) {
    const auto size = c.placement.resolvePixelSize(c.element, c.canvas, c.touchpad);
    EXPECT_NEAR(size.width, c.width, 1e-9) << c.name;
    EXPECT_NEAR(size.height, c.height, 1e-9) << c.name;
  }
}

TEST(CockpitElementGeometry, RectangleStaysInsideTheCanvasWhenItFits) {
  // The centre would be at 828.1 and the right edge at 908.05, so the rectangle is shifted left,
  // not made smaller.
  const auto rect = at(0.98, 0.02).resolveRect(E::faceButtons, kLandscape, true);
  EXPECT_NEAR(rect.right(), 845, 1e-9) << "flush with the right border";
  EXPECT_NEAR(rect.top, 0, 1e-9);
  EXPECT_NEAR(rect.width, 159.9, 1e-9);
  const auto centred = at(0.5, 0.5).resolveRect(E::l1, kLandscape, true);
  EXPECT_NEAR(centred.left, 422.5 - 105.625 / 2, 1e-9);
  EXPECT_NEAR(centred.top, 195 - 40.95 / 2, 1e-9);
}

TEST(CockpitElementGeometry, RightEdgeDragMovesOnlyTheRightEdge) {
  // A shoulder button: 105.625 x 40.95 at the centre of 845 x 390; minW 64, maxW 264.0625, minH 48.
  const auto start = CockpitElementPlacement::create(0.5, 0.5, 1, 1, 1, true, 2.0);
  const auto before = start.resolveRect(E::l1, kLandscape, true);
  // The last four numbers move the left, top, right and bottom edges. The right edge goes from
  // 475.3125 to 525.3125 while the left stays at 369.6875.
  const auto resized = start.resizeEdge(kLandscape, E::l1, true, 0, 0, 50, 0);
  EXPECT_NEAR(resized.x, (422.5 + 25) / 845, 1e-12) << "the centre moves by half the width change";
  EXPECT_NEAR(resized.y, 0.5, 1e-12);
  EXPECT_NEAR(resized.widthScale, 155.625 / 105.625, 1e-12);
  // This happens although no vertical drag was given; the centre keeps its y, so the growth is
  // shared by top and bottom.
  EXPECT_NEAR(resized.heightScale, 48 / 40.95, 1e-12) << "the height is raised to its minimum";
  EXPECT_FALSE(resized.aspectRatio.has_value());
  EXPECT_EQ(resized.scale, 1);
  const auto after = resized.resolveRect(E::l1, kLandscape, true);
  EXPECT_NEAR(after.left, before.left, 1e-9);
  EXPECT_NEAR(after.right(), before.right() + 50, 1e-9);
}

TEST(CockpitElementGeometry, EdgeDragsStopAtMaximumSizeOrFourPixelsFromTheBorder) {
  struct Case {
    const char* name;
    double x;
    double expectedRight;
  };
  // From the centre maxW (264.0625 from the left edge 369.6875) comes first; near the border the
  // 4-pixel margin does.
  const Case cases[] = {
      {"stopped by the maximum width", 0.5, 369.6875 + 264.0625},
      {"stopped four pixels before the border", 0.9, 841},
  };
  for (const auto& c : cases) {
    const auto start = at(c.x, 0.5);
    const auto left = start.resolveRect(E::l1, kLandscape, true).left;
    // 1000 pixels is beyond both limits. At x 0.9 the left edge is 707.6875, and the maximum width
    // would end at 971.75, so the margin at 845 - 4 stops it first.
    const auto resized = start.resizeEdge(kLandscape, E::l1, true, 0, 0, 1000, 0);
    const auto rect = resized.resolveRect(E::l1, kLandscape, true);
    EXPECT_NEAR(rect.left, left, 1e-9) << c.name;
    EXPECT_NEAR(rect.right(), c.expectedRight, 1e-9) << c.name;
  }
}

TEST(CockpitElementGeometry, LeftAndTopDragsRespectMinimumSizes) {
  const auto start = at(0.5, 0.5);
  const auto before = start.resolveRect(E::dpad, kLandscape, true);  // 144.3 square
  // Drags both edges far past the opposite ones. The width stops at its 64 pixel minimum, which is
  // above 0.4 x 144.3.
  const auto resized = start.resizeEdge(kLandscape, E::dpad, true, 500, 500, 0, 0);
  const auto after = resized.resolveRect(E::dpad, kLandscape, true);
  EXPECT_NEAR(after.right(), before.right(), 1e-9);
  EXPECT_NEAR(after.bottom(), before.bottom(), 1e-9);
  EXPECT_NEAR(after.width, 64, 1e-9);
  EXPECT_NEAR(after.height, 57.72, 1e-9) << "0.4 x 144.3 is above the 48 pixel floor";
}

TEST(CockpitElementGeometry, DegenerateCanvasesNeverProduceNonFiniteValues) {
  const auto start = CockpitElementPlacement::create(0.3, 0.7, 1.2, 1.3, 0.8, true, 1.5);
  // Positions are fractions of the canvas, so a width of 0 would mean dividing by zero; the
  // placement comes back unchanged.
  EXPECT_EQ(start.resizeEdge(CanvasSize{0, 400}, E::touchpad, true, 1, 1, 1, 1), start);
  // On such small canvases minimum sizes can exceed the room available, such as a 64 pixel minimum
  // width on a canvas 60 wide.
  for (CanvasSize canvas : {CanvasSize{10, 10}, CanvasSize{60, 40}, CanvasSize{120, 80}}) {
    for (auto id : cockpit_element::all()) {
      const auto resized = start.resizeEdge(canvas, id, true, -30, -30, 30, 30);
      for (double v : {resized.x, resized.y, resized.widthScale, resized.heightScale}) EXPECT_TRUE(std::isfinite(v));
      // The stored factor must stay within 0.4 to 2.5 even where the pixel limits conflict.
      EXPECT_GE(resized.widthScale, 0.4);
      EXPECT_LE(resized.widthScale, 2.5);
    }
  }
}

}  // namespace
}  // namespace kestrune
