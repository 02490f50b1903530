/*
 * Scales design lengths to the current window and interface density. The free functions rebuild
 * the scale on each call, from the installed window source through logicalScreenSize to
 * ResponsiveScale::of, so a changed window or density shows in the next length computed.
 */
#include "core/src/theme/numeric_padding_extension.h"

#include <algorithm>
#include <utility>

namespace kestrune {

namespace {
// A function-local static exists from its first use, whatever the initialisation order of other
// globals.
NumericPaddingExtension::WindowSource& source() {
  static NumericPaddingExtension::WindowSource s;
  return s;
}

// A long side of 1024 gives 0.8, 640 gives 0.5 raised to 0.75, and 2560 gives 2 lowered to 1: a
// window can shrink lengths but not enlarge them.
double windowFactor(double side, double design) {
  return std::min(std::max(side / design, kMinWindowFactor), kMaxWindowFactor);
}
}  // namespace

LogicalSize logicalScreenSize(const std::optional<WindowMetrics>& window) {
  const LogicalSize design{kDesignWidth, kDesignHeight};
  if (!window) return design;
  // The negated comparison also turns away NaN.
  if (!(window->devicePixelRatio > 0)) return design;
  if (!(window->physicalWidth > 0) || !(window->physicalHeight > 0)) return design;
  const double a = window->physicalWidth / window->devicePixelRatio;
  const double b = window->physicalHeight / window->devicePixelRatio;
  return {std::max(a, b), std::min(a, b)};
}

ResponsiveScale ResponsiveScale::of(LogicalSize size, AppUiDensity density) {
  ResponsiveScale s;
  s.densityFactor = scaleFactor(density);
  s.scaleW = windowFactor(size.width, kDesignWidth) * s.densityFactor;
  s.scaleH = windowFactor(size.height, kDesignHeight) * s.densityFactor;
  s.scaleMin = std::min(s.scaleW, s.scaleH);
  return s;
}

double ResponsiveScale::spMin(double v) const { return std::min(v * densityFactor, r(v)); }

namespace NumericPaddingExtension {

void setWindowSource(WindowSource s) { source() = std::move(s); }

ResponsiveScale currentScale() {
  std::optional<WindowMetrics> metrics;
  // Calling an empty std::function would throw.
  if (source()) metrics = source()();
  return ResponsiveScale::of(logicalScreenSize(metrics), activeDensity());
}

double w(double v) { return currentScale().w(v); }
double h(double v) { return currentScale().h(v); }
double r(double v) { return currentScale().r(v); }
double spMin(double v) { return currentScale().spMin(v); }

// Takes v unscaled, unlike padAllR.
Insets padAll(double v) { return {v, v, v, v}; }
Insets padAllR(double v) {
  const double x = r(v);
  return {x, x, x, x};
}
Insets padRight(double v) { return {0, 0, v, 0}; }

}  // namespace NumericPaddingExtension

}  // namespace kestrune
