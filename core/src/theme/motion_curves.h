#pragma once

namespace kestrune {

// Easing curves of the motion tokens. The three emphasized ones are the published Material 3
// motion easings; the others are the plain cubic ease curves the kit uses.
enum class MotionCurve {
  linear,
  emphasized,             // ease-in-out, a two-segment path
  emphasizedDecelerate,   // cubic-bezier(0.05, 0.7, 0.1, 1.0)
  emphasizedAccelerate,   // cubic-bezier(0.3, 0.0, 0.8, 0.15)
  easeOutCubic,           // cubic-bezier(0.215, 0.61, 0.355, 1.0)
  easeInCubic,            // cubic-bezier(0.55, 0.055, 0.675, 0.19)
  easeOut,                // cubic-bezier(0.0, 0.0, 0.58, 1.0)
};

// Value of the curve at t (t is clamped to 0..1; the result is 0 at 0 and 1 at 1).
double evaluateCurve(MotionCurve curve, double t);

// One cubic bezier from (0,0) to (1,1) with control points (x1,y1) and (x2,y2), solved for x.
double cubicBezierAt(double x1, double y1, double x2, double y2, double x);

// The closest single cubic-bezier() for CSS transitions (GTK CSS has no multi-segment easing).
const char* cssTimingFunction(MotionCurve curve);

// Opacity of a page in the desktop cross-fade: its own route animation `a` (0 -> 1 while it comes
// in) through ease-out cubic (ease-in cubic while it goes back out), times the fade-out caused by
// a route `s` coming in over it (same curves). Reduced motion uses no transition at all.
double desktopCrossFadeOpacity(double a, bool aReversing, double s, bool sReversing);

}  // namespace kestrune
