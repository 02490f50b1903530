/*
 * Maps the settings record to a light or dark theme and installs it in the ThemeController, at
 * construction and whenever theme mode or reduced motion differs from the values last applied.
 */
#include "app/features/settings/settings_theme_follower.h"

#include "app/core/theme/theme_controller.h"

namespace kestrune {

AppTheme appThemeFor(const DsuSettings& settings, AppUiDensity density) {
  return settings.themeMode == ThemeMode::light ? AppTheme::makeLight(settings.reduceMotion, density)
                                                : AppTheme::makeDark(settings.reduceMotion, density);
}

SettingsThemeFollower::SettingsThemeFollower(std::shared_ptr<SettingsCubit> settings)
    : settings_(std::move(settings)),
      themeMode_(settings_->state().themeMode),
      reduceMotion_(settings_->state().reduceMotion) {
  apply(settings_->state());
  subscription_ = settings_->listen([this](const DsuSettings& s) {
    if (s.themeMode == themeMode_ && s.reduceMotion == reduceMotion_) return;
    themeMode_ = s.themeMode;
    reduceMotion_ = s.reduceMotion;
    apply(s);
  });
}

void SettingsThemeFollower::apply(const DsuSettings& settings) {
  ThemeController& controller = ThemeController::instance();
  // The density comes from the theme already installed, not from the record, so a colour change
  // leaves it as it was.
  controller.setTheme(appThemeFor(settings, controller.theme().density));
}

}  // namespace kestrune
