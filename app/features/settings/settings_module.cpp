#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with the settings screen: SettingsCubit and the /settings page.
void registerSettingsModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
