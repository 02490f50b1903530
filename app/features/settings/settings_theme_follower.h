#pragma once
// The application's look follows the settings record: the colour theme and reduced motion take
// effect the moment they change.

#include <memory>

#include "app/core/state/stream_subscription.h"
#include "app/features/settings/settings_cubit.h"
#include "core/src/theme/app_theme.h"

namespace kestrune {

// The look the record asks for at a density. The system setting shows the dark look, as the
// colour-theme row presents it.
AppTheme appThemeFor(const DsuSettings& settings, AppUiDensity density);

// Applies the record's look to the style sheet now and on every change of theme mode or reduced
// motion (other keys leave the look alone).
class SettingsThemeFollower {
 public:
  explicit SettingsThemeFollower(std::shared_ptr<SettingsCubit> settings);

 private:
  void apply(const DsuSettings& settings);

  std::shared_ptr<SettingsCubit> settings_;
  ThemeMode themeMode_;
  bool reduceMotion_;
  StreamSubscription subscription_;
};

}  // namespace kestrune
