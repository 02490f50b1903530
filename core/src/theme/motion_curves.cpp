/*
 * Eases animation progress by treating a curve as a parametric cubic bezier: it finds the
 * parameter s whose x equals the progress and returns y at that s. evaluateCurve cleans the input
 * and chooses the curve; the two-part path goes to segmentAt and the single-segment curves to
 * cubicBezierAt. The cross-fade multiplies two such results. The control points appear again as
 * CSS text, so a changed curve has to be changed in both places.
 */
#include "core/src/theme/motion_curves.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// The end points are fixed at 0 and 1, so the first bezier term vanishes and the last is plain s
// cubed. With p1 = 0, p2 = 1 and s = 0.5 this gives 0.375 + 0.125 = 0.5.
double bezierCoord(double p1, double p2, double s) {
  const double u = 1.0 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

// Derivative of bezierCoord with respect to s, needed for the Newton step.
double bezierSlope(double p1, double p2, double s) {
  const double u = 1.0 - s;
  return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1.0 - p2);
}

// Cubic segment between arbitrary end points (used by the two-part emphasized path).
double segmentAt(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                 double y3, double x) {
  auto coord = [](double a, double b, double c, double d, double s) {
    const double u = 1.0 - s;
    return u * u * u * a + 3 * u * u * s * b + 3 * u * s * s * c + s * s * s * d;
  };
  double lo = 0.0, hi = 1.0, s = 0.5;
  // Bisection relies on x growing with s, which holds for the control points passed in here. Sixty
  // halvings narrow s to about the precision of a double.
  for (int i = 0; i < 60; ++i) {
    s = (lo + hi) / 2;
    if (coord(x0, x1, x2, x3, s) < x) lo = s; else hi = s;
  }
  return coord(y0, y1, y2, y3, s);
}

}  // namespace

double cubicBezierAt(double x1, double y1, double x2, double y2, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // Newton first (fast near smooth parts), bisection as the safe fallback.
  double s = x;
  for (int i = 0; i < 8; ++i) {
    const double err = bezierCoord(x1, x2, s) - x;
    if (std::fabs(err) < 1e-7) return bezierCoord(y1, y2, s);
    const double d = bezierSlope(x1, x2, s);
    // On a nearly flat stretch err / d would throw s far away, so bisection takes over.
    if (std::fabs(d) < 1e-6) break;
    s -= err / d;
  }
  // Restarts from x, since Newton may have left s outside 0..1.
  double lo = 0.0, hi = 1.0;
  s = x;
  for (int i = 0; i < 60; ++i) {
    const double v = bezierCoord(x1, x2, s);
    if (std::fabs(v - x) < 1e-9) break;
    if (v < x) lo = s; else hi = s;
    s = (lo + hi) / 2;
  }
  return bezierCoord(y1, y2, s);
}

double evaluateCurve(MotionCurve curve, double t) {
  // NaN has to go first, because std::clamp hands it back unchanged.
  if (std::isnan(t)) t = 0.0;
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0.0 || t == 1.0) return t;
  switch (curve) {
    case MotionCurve::linear: return t;
    case MotionCurve::emphasized:
      // M 0,0 C 0.05,0 0.133333,0.06 0.166666,0.4 C 0.208333,0.82 0.25,1 1,1
      if (t < 0.166666)
        return segmentAt(0, 0, 0.05, 0, 0.133333, 0.06, 0.166666, 0.4, t);
      // Starts at the point where the first segment ends, (0.166666, 0.4), so the curve has no
      // jump there.
      return segmentAt(0.166666, 0.4, 0.208333, 0.82, 0.25, 1.0, 1.0, 1.0, t);
    case MotionCurve::emphasizedDecelerate: return cubicBezierAt(0.05, 0.7, 0.1, 1.0, t);
    case MotionCurve::emphasizedAccelerate: return cubicBezierAt(0.3, 0.0, 0.8, 0.15, t);
    case MotionCurve::easeOutCubic: return cubicBezierAt(0.215, 0.61, 0.355, 1.0, t);
    case MotionCurve::easeInCubic: return cubicBezierAt(0.55, 0.055, 0.675, 0.19, t);
    case MotionCurve::easeOut: return cubicBezierAt(0.0, 0.0, 0.58, 1.0, t);
  }
  return t;
}

const char* cssTimingFunction(MotionCurve curve) {
  switch (curve) {
    case MotionCurve::linear: return "linear";
    case MotionCurve::emphasized: return "cubic-bezier(0.2, 0.0, 0.0, 1.0)";
    case MotionCurve::emphasizedDecelerate: return "cubic-bezier(0.05, 0.7, 0.1, 1.0)";
    case MotionCurve::emphasizedAccelerate: return "cubic-bezier(0.3, 0.0, 0.8, 0.15)";
    case MotionCurve::easeOutCubic: return "cubic-bezier(0.215, 0.61, 0.355, 1.0)";
    case MotionCurve::easeInCubic: return "cubic-bezier(0.55, 0.055, 0.675, 0.19)";
    case MotionCurve::easeOut: return "cubic-bezier(0.0, 0.0, 0.58, 1.0)";
  }
  return "linear";
}

double desktopCrossFadeOpacity(double a, bool aReversing, double s, bool sReversing) {
  auto curve = [](double v, bool reversing) {
    return evaluateCurve(reversing ? MotionCurve::easeInCubic : MotionCurve::easeOutCubic, v);
  };
  // With a = 1 and s = 0 the page is fully opaque; once s reaches 1 the second factor is 0,
  // whatever a is.
  return curve(a, aReversing) * (1.0 - curve(s, sReversing));
}

}  // namespace kestrune
