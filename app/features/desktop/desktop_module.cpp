#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with the tray: SystemTrayService (registered only when absent).
void registerDesktopModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
