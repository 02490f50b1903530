/*
 * Computes where a dragged element lands, which element lies under the pointer, and the layouts
 * that edits produce. A drag runs from pixel movement through dragTarget to a wanted position,
 * which snap then clamps and pulls to nearby lines. The edit functions take a layout by const
 * reference and return a changed one, applying the edit a second time to the mirror partner when
 * asked. Nothing here holds state between calls.
 */
#include "core/src/layout/layout_edit_geometry.h"

#include <cmath>

#include "core/src/layout/layout_numbers.h"

namespace kestrune {
namespace {

using E = CockpitElementId;

// The radius is inclusive, with the epsilon absorbing floating-point error at its edge.
bool within(double a, double b, double radius) {
  return std::fabs(a - b) <= radius + LayoutEditGeometry::kSnapEpsilon;
}

// The guide is set only for a centre or partner snap; a grid snap and an unsnapped value leave it
// empty.
struct AxisSnap {
  double value;
  std::optional<double> guide;
};

// Centre, then the partner target (when there is one), then the grid.
AxisSnap snapAxis(double v, std::optional<double> partnerTarget) {
  // The first match wins, even when a later target is nearer: with a partner target of 0.51, a
  // value of 0.512 still goes to 0.5.
  if (within(v, 0.5, LayoutEditGeometry::kCentreSnapRadius)) return {0.5, 0.5};
  if (partnerTarget && within(v, *partnerTarget, LayoutEditGeometry::kPartnerSnapRadius)) {
    return {*partnerTarget, *partnerTarget};
  }
  // Nearest multiple of the step: 0.33 / 0.025 is 13.2, so the line is 0.325, and at a distance of
  // 0.005 the value snaps. 0.335 has the same nearest line but is 0.01 away, so it stays where it
  // is.
  const double grid = std::round(v / LayoutEditGeometry::kGridStep) * LayoutEditGeometry::kGridStep;
  if (within(v, grid, LayoutEditGeometry::kGridSnapRadius)) return {LayoutEditGeometry::clampPosition(grid), {}};
  return {v, {}};
}

// Reads and writes the same canvas, so the changes are laid over the placement that the result
// replaces.
CockpitLayoutConfig withPlacement(const CockpitLayoutConfig& config, CockpitElementId id,
                                  const PlacementChanges& changes, bool touchpadCanvas) {
  const auto placement = LayoutEditGeometry::canvasOf(config, touchpadCanvas).placementOf(id).copyWith(changes);
  return config.updateElement(id, placement, touchpadCanvas);
}

}  // namespace

std::optional<CockpitElementId> LayoutEditGeometry::partnerOf(CockpitElementId id) {
  switch (id) {
    case E::leftStick: return E::rightStick;
    case E::rightStick: return E::leftStick;
    case E::dpad: return E::faceButtons;
    case E::faceButtons: return E::dpad;
    case E::l2: return E::r2;
    case E::r2: return E::l2;
    case E::l1: return E::r1;
    case E::r1: return E::l1;
    case E::l3: return E::r3;
    case E::r3: return E::l3;
    case E::back: return E::start;
    case E::start: return E::back;
    case E::home:
    case E::menuButton:
    case E::touchpad:
    case E::touchClick: return std::nullopt;
  }
  // Reached only by a value that is no named enumerator. The switch has no default, which lets
  // compilers warn when a new element is missing from it.
  return std::nullopt;
}

double LayoutEditGeometry::clampPosition(double v) { return clampBounded(v, kMinPosition, kMaxPosition); }
double LayoutEditGeometry::clampScale(double s) { return clampBounded(s, kMinScale, kMaxScale); }
double LayoutEditGeometry::mirroredX(double x) { return clampPosition(1 - x); }

SnapOutcome LayoutEditGeometry::snap(CockpitElementId id, double x, double y, const CockpitCanvasLayout& canvas,
                                     bool snapToGrid, bool mirrorSymmetric) {
  x = clampPosition(x);
  y = clampPosition(y);
  if (!snapToGrid) return {x, y, {}, {}};
  std::optional<double> partnerX, partnerY;
  // With mirror editing on, the partner moves along with the element, so it is no fixed target to
  // align to. Otherwise a partner at x 0.31 gives the target 0.69, and dragging to 0.68 snaps
  // there with a guide.
  if (const auto partner = partnerOf(id); partner && !mirrorSymmetric) {
    const CockpitElementPlacement p = canvas.placementOf(*partner);
    partnerX = mirroredX(p.x);
    partnerY = p.y;
  }
  const AxisSnap sx = snapAxis(x, partnerX);
  const AxisSnap sy = snapAxis(y, partnerY);
  return {sx.value, sy.value, sx.guide, sy.guide};
}

std::optional<LayoutEditGeometry::Point> LayoutEditGeometry::dragTarget(Point start, double totalDx, double totalDy,
                                                                        CanvasSize canvas) {
  // Written as negated comparisons so that a NaN size is refused as well as zero and negative
  // ones, before the divisions below.
  if (!(canvas.width > 0) || !(canvas.height > 0)) return std::nullopt;
  // On a canvas 800 wide, a start at 0.5 and a movement of 120 give 0.65. The result may lie
  // outside the position limits; snap and moveElement clamp it.
  return Point{start.x + totalDx / canvas.width, start.y + totalDy / canvas.height};
}

bool LayoutEditGeometry::isOnCanvas(CockpitElementId id, bool touchpadCanvas) {
  return touchpadCanvas || !cockpit_element::spec(id).touchpadOnly;
}

std::optional<CockpitElementId> LayoutEditGeometry::hitTest(const CockpitCanvasLayout& layout, CanvasSize canvas,
                                                            bool touchpadCanvas, double px, double py) {
  if (!(canvas.width > 0) || !(canvas.height > 0)) return std::nullopt;
  const auto& all = cockpit_element::all();
  // Walks the elements from top to bottom, the reverse of their stacking order, so the first hit
  // is the one on top where boxes overlap.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!isOnCanvas(*it, touchpadCanvas)) continue;
    const CockpitElementPlacement placement = layout.placementOf(*it);
    if (!placement.visible) continue;
    const PixelRect r = placement.resolveRect(*it, canvas, touchpadCanvas);
    // Left and top edges belong to the box, right and bottom ones do not, so two boxes that touch
    // never both claim a point on the shared edge.
    if (px >= r.left && px < r.right() && py >= r.top && py < r.bottom()) return *it;
  }
  return std::nullopt;
}

CockpitLayoutConfig LayoutEditGeometry::moveElement(const CockpitLayoutConfig& config, CockpitElementId id, double x,
                                                    double y, bool touchpadCanvas, bool mirror) {
  // Clamped before the mirror step because the partner receives this same y, with no further
  // clamp.
  x = clampPosition(x);
  y = clampPosition(y);
  CockpitLayoutConfig next = withPlacement(config, id, {.x = x, .y = y}, touchpadCanvas);
  if (const auto partner = partnerOf(id); mirror && partner) {
    // Builds on next, not config; starting from config again would lose the element's own move.
    next = withPlacement(next, *partner, {.x = mirroredX(x), .y = y}, touchpadCanvas);
  }
  return next;
}

CockpitLayoutConfig LayoutEditGeometry::scaleElement(const CockpitLayoutConfig& config, CockpitElementId id,
                                                     double scale, bool touchpadCanvas, bool mirror) {
  scale = clampScale(scale);
  CockpitLayoutConfig next = withPlacement(config, id, {.scale = scale}, touchpadCanvas);
  if (const auto partner = partnerOf(id); mirror && partner) {
    next = withPlacement(next, *partner, {.scale = scale}, touchpadCanvas);
  }
  return next;
}

CockpitLayoutConfig LayoutEditGeometry::setElementVisible(const CockpitLayoutConfig& config, CockpitElementId id,
                                                          bool visible, bool touchpadCanvas, bool mirror) {
  CockpitLayoutConfig next = withPlacement(config, id, {.visible = visible}, touchpadCanvas);
  // A partner that cannot be hidden is left as it is, so the two sides of a pair may then differ
  // in visibility.
  if (const auto partner = partnerOf(id); mirror && partner && cockpit_element::spec(*partner).canHide) {
    next = withPlacement(next, *partner, {.visible = visible}, touchpadCanvas);
  }
  return next;
}

}  // namespace kestrune
