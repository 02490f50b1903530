#pragma once

#include <chrono>

#include "core/src/theme/motion_curves.h"

namespace kestrune {

// Motion timings. `reduced` is the all-zero set installed when the user asks for reduced motion.
struct AppDurations {
  std::chrono::microseconds fast{0}, standard{0}, emphasized{0}, slow{0}, slowest{0};
  MotionCurve standardCurve = MotionCurve::linear;
  MotionCurve enterCurve = MotionCurve::linear;
  MotionCurve exitCurve = MotionCurve::linear;

  static const AppDurations& regular();
  static const AppDurations& reduced();

  bool isReducedMotion() const { return emphasized.count() == 0; }

  AppDurations lerp(const AppDurations* other, double t) const;

  friend bool operator==(const AppDurations&, const AppDurations&) = default;
};

}  // namespace kestrune
