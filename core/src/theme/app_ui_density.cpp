/*
 * Looks up density figures and names in tables indexed by the enumeration value, and keeps the
 * current density.
 */
#include "core/src/theme/app_ui_density.h"

namespace kestrune {

namespace {
// Rows follow the enumerator order and lookups are not range checked. A new density needs a row
// here, a name in kNames and a higher loop limit in densityFromName().
constexpr AppUiDensityInfo kInfo[] = {
    {0.85, 30, 168, "Compact", -2, false},
    {1.0, 34, 184, "Comfort", -1, false},
    {1.16, 40, 204, "Handheld", 0, true},
};
constexpr const char* kNames[] = {"compact", "comfortable", "handheld"};

AppUiDensity g_active = AppUiDensity::compact;
}  // namespace

const AppUiDensityInfo& densityInfo(AppUiDensity d) { return kInfo[static_cast<int>(d)]; }

const char* densityName(AppUiDensity d) { return kNames[static_cast<int>(d)]; }

AppUiDensity densityFromName(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (name == kNames[i]) return static_cast<AppUiDensity>(i);
  return AppUiDensity::compact;
}

AppUiDensity activeDensity() { return g_active; }
void setActiveDensity(AppUiDensity d) { g_active = d; }

}  // namespace kestrune
