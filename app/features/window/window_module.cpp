#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with the window service: WindowService, its nine use cases and WindowCubit.
void registerWindowModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
