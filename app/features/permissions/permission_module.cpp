#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come: PermissionService, its four use cases and PermissionCubit.
void registerPermissionModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
