#pragma once

#include <functional>
#include <optional>

#include "core/src/theme/app_ui_density.h"

namespace kestrune {

// What the window system reports about the application's first window.
struct WindowMetrics {
  double physicalWidth = 0;
  double physicalHeight = 0;
  double devicePixelRatio = 1.0;
};

struct LogicalSize {
  double width = 0;   // always the longer side
  double height = 0;  // always the shorter side
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

inline constexpr double kDesignWidth = 1280.0;
inline constexpr double kDesignHeight = 800.0;
inline constexpr double kMinWindowFactor = 0.75;
inline constexpr double kMaxWindowFactor = 1.0;

// Logical (long side, short side) of the window; the design size when there is no usable window.
LogicalSize logicalScreenSize(const std::optional<WindowMetrics>& window);

// Scale factors of the responsive lengths for one window size and density. Pure.
struct ResponsiveScale {
  double densityFactor = 1.0;
  double scaleW = 1.0;
  double scaleH = 1.0;
  double scaleMin = 1.0;

  static ResponsiveScale of(LogicalSize size, AppUiDensity density);

  double w(double v) const { return v * scaleW; }
  double h(double v) const { return v * scaleH; }
  double r(double v) const { return v * scaleMin; }
  // A font size that follows the density in a large window and shrinks further in a small one.
  double spMin(double v) const;

  friend bool operator==(const ResponsiveScale&, const ResponsiveScale&) = default;
};

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Insets&, const Insets&) = default;
};

// Responsive lengths against the 1280 x 800 design, read at the moment they are computed from
// the active density and the window the source reports.
namespace NumericPaddingExtension {

using WindowSource = std::function<std::optional<WindowMetrics>()>;
// Installs where the first window's metrics come from (none: the design size is used).
void setWindowSource(WindowSource source);

ResponsiveScale currentScale();
double w(double v);
double h(double v);
double r(double v);
double spMin(double v);

Insets padAll(double v);
Insets padAllR(double v);
Insets padRight(double v);

}  // namespace NumericPaddingExtension

}  // namespace kestrune
