/*
 * Bundles three choices into a small value and resolves token sets from them on request. No set is
 * stored, so equality compares only the choices, and durations(), shadows() and radius() return
 * references to shared statics.
 */
#pragma once

#include "core/src/theme/app_colors.h"
#include "core/src/theme/app_durations.h"
#include "core/src/theme/app_radius.h"
#include "core/src/theme/app_typography.h"
#include "core/src/theme/app_ui_density.h"

namespace kestrune {

// One look: brightness, reduced motion and density. Chooses the token sets the views read.
struct AppTheme {
  bool light = false;
  bool reduceMotion = false;
  // Only carried along: no accessor here reads it, and setting it does not change activeDensity().
  AppUiDensity density = AppUiDensity::compact;

  static AppTheme makeLight(bool reduceMotion, AppUiDensity density) { return {true, reduceMotion, density}; }
  static AppTheme makeDark(bool reduceMotion, AppUiDensity density) { return {false, reduceMotion, density}; }

  const AppColors& colors() const { return light ? AppColors::light() : AppColors::dark(); }
  const AppDurations& durations() const {
    return reduceMotion ? AppDurations::reduced() : AppDurations::regular();
  }
  const AppShadows& shadows() const { return light ? AppShadows::light() : AppShadows::dark(); }
  const AppRadius& radius() const { return AppRadius::defaults(); }
  // Built anew on each call, strings included, so keep the result when several slots are needed.
  TextTheme textTheme() const { return AppTypography::createTextTheme(colors().textPrimary); }
  bool isDarkMode() const { return colors().isDark(); }

  friend bool operator==(const AppTheme&, const AppTheme&) = default;
};

}  // namespace kestrune
