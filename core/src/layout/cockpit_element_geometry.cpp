// Pixel geometry of a cockpit element: how the studio draws a placement on its phone canvas and
// turns edge drags back into a placement.

#include <algorithm>
#include <cmath>

#include "core/src/layout/cockpit_layout_config.h"
#include "core/src/layout/layout_numbers.h"

namespace kestrune {
namespace {

// Starting size of an element before the player's scales. In portrait most kinds take both sides
// from the short side, in landscape the width from W and the height from H, each held to pixel
// limits. The three square kinds use the smaller of a long-side and a short-side share, and
// smaller shares when the canvas has a touchpad: on 800 x 400 the face buttons get min(208, 200) =
// 200 without one and min(176, 164) = 164 with one.
PixelSize baseSize(CockpitElementSpecKind kind, double W, double H, bool touchpad) {
  const double shortSide = std::min(W, H);
  const double longSide = std::max(W, H);
  const bool portrait = W < H;  // a square canvas counts as landscape
  switch (kind) {
    case CockpitElementSpecKind::hudMenu:
      return {clampBounded(portrait ? 0.12 * shortSide : 0.048 * W, 32, 54),
              clampBounded(portrait ? 0.1 * shortSide : 0.095 * H, 28, 52)};
    case CockpitElementSpecKind::touchpadClick:
      return {clampBounded(portrait ? 0.36 * shortSide : 0.165 * W, 76, 190),
              clampBounded(portrait ? 0.1 * shortSide : 0.095 * H, 28, 50)};
    case CockpitElementSpecKind::touchpadSurface:
      return {clampBounded(portrait ? 0.8 * W : 0.37 * W, 140, 0.9 * W),
              clampBounded(portrait ? 0.24 * H : 0.66 * H, 90, 0.82 * H)};
    case CockpitElementSpecKind::stickClick:
      return {clampBounded(portrait ? 0.2 * shortSide : 0.088 * W, 46, 112),
              clampBounded(portrait ? 0.1 * shortSide : 0.095 * H, 28, 50)};
    case CockpitElementSpecKind::systemButton:
      return {clampBounded(portrait ? 0.2 * shortSide : 0.088 * W, 46, 118),
              clampBounded(portrait ? 0.1 * shortSide : 0.095 * H, 28, 52)};
    case CockpitElementSpecKind::shoulderButton:
      return {clampBounded(portrait ? 0.24 * shortSide : 0.125 * W, 52, 160),
              clampBounded(portrait ? 0.11 * shortSide : 0.105 * H, 32, 64)};
    case CockpitElementSpecKind::faceButtonCluster: {
      double side = touchpad ? std::min(0.22 * longSide, 0.41 * shortSide)
                             : std::min(0.26 * longSide, 0.5 * shortSide);
      return {side, side};
    }
    case CockpitElementSpecKind::dpad: {
      double side = touchpad ? std::min(0.2 * longSide, 0.37 * shortSide)
                             : std::min(0.23 * longSide, 0.44 * shortSide);
      return {side, side};
    }
    case CockpitElementSpecKind::thumbstick: {
      double side = touchpad ? std::min(0.22 * longSide, 0.4 * shortSide)
                             : std::min(0.25 * longSide, 0.48 * shortSide);
      return {side, side};
    }
  }
  return {0, 0};
}

}  // namespace

PixelSize CockpitElementPlacement::resolvePixelSize(CockpitElementId id, CanvasSize canvas,
                                                    bool touchpadCanvas) const {
  const double W = canvas.width;
  const double H = canvas.height;
  const PixelSize base = baseSize(cockpit_element::spec(id).kind, W, H, touchpadCanvas);
  double width = clampBounded(base.width * scale * widthScale, 24, 0.96 * W);
  double height = clampBounded(base.height * scale * heightScale, 22, 0.96 * H);
  // A difference of up to 0.001 still counts as neutral, so a tiny rounding remainder does not
  // switch the aspect ratio off.
  const bool axisFactorsNeutral = std::fabs(widthScale - 1) <= 0.001 && std::fabs(heightScale - 1) <= 0.001;
  // The stored ratio, width over height, shapes the touchpad alone, and only until an axis has
  // been stretched on its own. The box is cut down on its longer side, never enlarged: with a
  // ratio of 2, 300 x 100 becomes 200 x 100 and 300 x 200 becomes 300 x 150.
  if (id == CockpitElementId::touchpad && axisFactorsNeutral && aspectRatio && *aspectRatio > 0) {
    const double r = clampBounded(*aspectRatio, 0.5, 3.0);
    if (height < width / r) {
      width = r * height;
    } else {
      height = width / r;
    }
  }
  return {width, height};
}

PixelRect CockpitElementPlacement::resolveRect(CockpitElementId id, CanvasSize canvas,
                                               bool touchpadCanvas) const {
  const PixelSize size = resolvePixelSize(id, canvas, touchpadCanvas);
  const double w = size.width;
  const double h = size.height;
  // x and y place the centre, which is pushed inward until the whole box fits: a 100 wide element
  // at x = 0.02 on an 800 wide canvas moves from 16 to 50. The std::max keeps the upper bound from
  // dropping below the lower one when the box is wider than the canvas.
  const double cx = clampBounded(x * canvas.width, w / 2, std::max(w / 2, canvas.width - w / 2));
  const double cy = clampBounded(y * canvas.height, h / 2, std::max(h / 2, canvas.height - h / 2));
  return {cx - w / 2, cy - h / 2, w, h};
}

CockpitElementPlacement CockpitElementPlacement::resizeEdge(CanvasSize canvas, CockpitElementId id,
                                                            bool touchpadCanvas, double topDelta,
                                                            double leftDelta, double rightDelta,
                                                            double bottomDelta) const {
  const double W = canvas.width;
  const double H = canvas.height;
  // The new centre is divided by W and H below, so an empty canvas leaves the placement unchanged.
  if (W <= 0 || H <= 0) return *this;
  const PixelRect rect = resolveRect(id, canvas, touchpadCanvas);
  double left = rect.left;
  double top = rect.top;
  double right = rect.right();
  double bottom = rect.bottom();

  // Size at neutral axis factors with `scale` still applied, so a dragged width divided by it is
  // the new widthScale. The ratio has to be cleared here, because neutral factors would let
  // resolvePixelSize apply it and shrink the reference.
  const PixelSize unit = copyWith({.widthScale = 1.0, .heightScale = 1.0, .clearAspectRatio = true})
                             .resolvePixelSize(id, canvas, touchpadCanvas);
  const double bw = unit.width;
  const double bh = unit.height;
  // Smallest and largest sizes a drag may reach: 0.4 to 2.5 times the reference, the same span the
  // axis factors have, but at least 64 x 48 pixels and within the canvas.
  const double minW = clampBounded(0.4 * bw, 64, 0.94 * W);
  const double maxW = clampBounded(2.5 * bw, minW, 0.96 * W);
  const double minH = clampBounded(0.4 * bh, 48, 0.94 * H);
  const double maxH = clampBounded(2.5 * bh, minH, 0.96 * H);

  // Each edge is applied against the edges already moved, in this fixed order.
  if (leftDelta != 0) left = clampBounded(left + leftDelta, std::max(4.0, right - maxW), right - minW);
  if (rightDelta != 0) right = clampBounded(right + rightDelta, left + minW, std::min(W - 4, left + maxW));
  if (topDelta != 0) top = clampBounded(top + topDelta, std::max(4.0, bottom - maxH), bottom - minH);
  if (bottomDelta != 0) bottom = clampBounded(bottom + bottomDelta, top + minH, std::min(H - 4, top + maxH));

  // Example on an 800 wide canvas: edges 100 and 200, reference width 100, leftDelta -20. The left
  // edge moves to 80, the width becomes 120, widthScale 1.2 and x = 140 / 800 = 0.175.
  const double width = clampBounded(right - left, minW, maxW);
  const double height = clampBounded(bottom - top, minH, maxH);
  const double newWidthScale = bw > 0 ? clampBounded(width / bw, 0.4, 2.5) : widthScale;
  const double newHeightScale = bh > 0 ? clampBounded(height / bh, 0.4, 2.5) : heightScale;
  // The ratio goes for good, since the axis factors now describe the shape; kept, it would reshape
  // the touchpad as soon as both factors came back to 1.
  return copyWith({.x = ((left + right) / 2) / W,
                   .y = ((top + bottom) / 2) / H,
                   .widthScale = newWidthScale,
                   .heightScale = newHeightScale,
                   .clearAspectRatio = true});
}

}  // namespace kestrune
