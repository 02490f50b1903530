#pragma once
// The editing rules of the layout studio, shared by its state holder and its canvas: mirror
// partners, position and scale limits, drag snapping (centre line, mirrored partner, grid), the
// position a drag asks for, hit-testing on the canvas, and the layout edits with their mirror.
// Positions are fractions of the canvas (x from the left, y from the top, of the element's centre).

#include <optional>

#include "core/src/layout/cockpit_layout_config.h"

namespace kestrune {

// Where one drag step puts an element, and the guides it shows: an axis that snapped to the
// centre line or to its partner gets a guide at the snapped value; a grid snap shows none.
struct SnapOutcome {
  double x = 0.5;
  double y = 0.5;
  std::optional<double> guideX;
  std::optional<double> guideY;
  bool operator==(const SnapOutcome&) const = default;
};

class LayoutEditGeometry {
 public:
  static constexpr double kMinPosition = 0.02;
  static constexpr double kMaxPosition = 0.98;
  static constexpr double kMinScale = 0.5;
  static constexpr double kMaxScale = 1.8;
  static constexpr double kCentreSnapRadius = 0.016;
  static constexpr double kPartnerSnapRadius = 0.014;
  static constexpr double kGridStep = 0.025;
  static constexpr double kGridSnapRadius = 0.006;
  // Slack on every snap radius: a value exactly at a radius snaps even when its difference comes
  // out a few ulps above it (0.516 - 0.5 is 0.016000000000000014).
  static constexpr double kSnapEpsilon = 1e-9;

  // Six pairs mirror each other: the sticks, d-pad and face buttons, the triggers, the bumpers,
  // the stick clicks, back and start. home, menuButton, touchpad and touchClick have none.
  static std::optional<CockpitElementId> partnerOf(CockpitElementId id);

  static double clampPosition(double v);
  static double clampScale(double s);
  // The mirrored x of a partner: 1 - x, within the position limits.
  static double mirroredX(double x);

  // One drag step: clamps the wanted position, then (with snapping on) snaps each axis on its own,
  // x first: to the centre line, else to the partner (only when mirror editing is off; x to the
  // partner's mirrored x, y to its y), else to the nearest grid line.
  static SnapOutcome snap(CockpitElementId id, double x, double y, const CockpitCanvasLayout& canvas,
                          bool snapToGrid, bool mirrorSymmetric);

  // The position a drag asks for: where the element stood when the drag began plus the pointer's
  // whole movement since then, as canvas fractions. Nothing on a canvas without area.
  struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
  };
  static std::optional<Point> dragTarget(Point start, double totalDx, double totalDy, CanvasSize canvas);

  // The elements a canvas shows, bottom to top: all sixteen in order, or without the
  // touchpad-only ones on the canvas without touchpad.
  static bool isOnCanvas(CockpitElementId id, bool touchpadCanvas);
  // The topmost visible element whose box holds the pixel point; hidden elements cannot be picked.
  static std::optional<CockpitElementId> hitTest(const CockpitCanvasLayout& layout, CanvasSize canvas,
                                                 bool touchpadCanvas, double px, double py);

  // Layout edits on the canvas of `touchpadCanvas`; every result's preset is custom. With `mirror`
  // the partner follows: to the mirrored x and the same y, to the same scale, to the same
  // visibility when it can be hidden.
  static CockpitLayoutConfig moveElement(const CockpitLayoutConfig& config, CockpitElementId id, double x, double y,
                                         bool touchpadCanvas, bool mirror);
  static CockpitLayoutConfig scaleElement(const CockpitLayoutConfig& config, CockpitElementId id, double scale,
                                          bool touchpadCanvas, bool mirror);
  static CockpitLayoutConfig setElementVisible(const CockpitLayoutConfig& config, CockpitElementId id, bool visible,
                                               bool touchpadCanvas, bool mirror);

  static const CockpitCanvasLayout& canvasOf(const CockpitLayoutConfig& config, bool touchpadCanvas) {
    return touchpadCanvas ? config.touchpadLayout : config.touchpadlessLayout;
  }
};

}  // namespace kestrune
