/*
 * Supplies two shared timing sets and blends between sets. Both are function-local statics, built
 * on first use and handed out by const reference, while lerp() returns a new value and changes
 * neither input.
 */
#include "core/src/theme/app_durations.h"

#include <cmath>

namespace kestrune {

namespace {

// The blend runs in double and is rounded once at the end: 140 ms to 300 ms at t 0.25 gives 180000
// microseconds. t is not clamped, so values outside 0..1 extrapolate.
std::chrono::microseconds lerpDuration(std::chrono::microseconds a, std::chrono::microseconds b,
                                       double t) {
  // std::llround rounds halves away from zero.
  const double v = a.count() + (static_cast<double>(b.count()) - a.count()) * t;
  return std::chrono::microseconds(std::llround(v));
}

}  // namespace

const AppDurations& AppDurations::regular() {
  using std::chrono::milliseconds;
  static const AppDurations set{milliseconds(140),         milliseconds(300),
                                milliseconds(380),         milliseconds(480),
                                milliseconds(800),         MotionCurve::emphasized,
                                MotionCurve::emphasizedDecelerate, MotionCurve::emphasizedAccelerate};
  return set;
}

const AppDurations& AppDurations::reduced() {
  static const AppDurations set{};
  return set;
}

AppDurations AppDurations::lerp(const AppDurations* other, double t) const {
  if (other == nullptr) return *this;
  // Curves cannot be blended, so all three switch together: 0.49 keeps this set's, 0.5 takes the
  // other's. NaN fails every comparison and is therefore tested apart.
  const bool takeOther = std::isnan(t) || t >= 0.5;
  AppDurations out;
  out.fast = lerpDuration(fast, other->fast, t);
  out.standard = lerpDuration(standard, other->standard, t);
  out.emphasized = lerpDuration(emphasized, other->emphasized, t);
  out.slow = lerpDuration(slow, other->slow, t);
  out.slowest = lerpDuration(slowest, other->slowest, t);
  out.standardCurve = takeOther ? other->standardCurve : standardCurve;
  out.enterCurve = takeOther ? other->enterCurve : enterCurve;
  out.exitCurve = takeOther ? other->exitCurve : exitCurve;
  return out;
}

}  // namespace kestrune
