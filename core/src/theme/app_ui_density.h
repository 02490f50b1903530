#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The user's size choice. It scales every responsive length and fixes the header bar height and
// the navigation rail width.
enum class AppUiDensity { compact, comfortable, handheld };

struct AppUiDensityInfo {
  double scaleFactor;
  int headerBarHeight;
  int navigationRailWidth;
  const char* label;
  int visualDensity;    // offset of the standard controls (same across and down); negative = tighter
  bool paddedTapTargets;
};

const AppUiDensityInfo& densityInfo(AppUiDensity density);
inline double scaleFactor(AppUiDensity d) { return densityInfo(d).scaleFactor; }
inline int headerBarHeight(AppUiDensity d) { return densityInfo(d).headerBarHeight; }
inline int navigationRailWidth(AppUiDensity d) { return densityInfo(d).navigationRailWidth; }
inline const char* densityLabel(AppUiDensity d) { return densityInfo(d).label; }

// The enumeration name ("compact", "comfortable", "handheld"), as the window state stores it.
const char* densityName(AppUiDensity density);
// Exact match of the name; anything else is compact.
AppUiDensity densityFromName(std::string_view name);

// The process-wide current density (compact until something sets it). UI thread only.
AppUiDensity activeDensity();
void setActiveDensity(AppUiDensity density);

}  // namespace kestrune
