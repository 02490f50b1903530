/*
 * Registers the permission service, its three use cases and the cubit, each built from what the
 * registry returns for its dependencies.
 */
#include "app/core/di/modules/feature_modules.h"
#include "app/core/di/use_case.h"
#include "app/features/permissions/permission_cubit.h"

namespace kestrune {

void registerPermissionModule(ServiceRegistry& registry, const ShellEnvironment&) {
  // The factories keep a reference to the registry, so it must outlive them. The service is a
  // singleton because the cubit listens to the same instance the use cases call; with separate
  // ones, published statuses would miss it.
  registry.registerLazySingleton<PermissionService>(
      [&registry] { return std::make_shared<AppPermissionServiceImpl>(registry.get<NativeBridgeService>()); });
  registerUseCase<CheckAllPermissionsUseCase, PermissionService>(registry);
  registerUseCase<RequestPermissionUseCase, PermissionService>(registry);
  registerUseCase<OpenPermissionSettingsUseCase, PermissionService>(registry);
  registry.registerLazySingleton<PermissionCubit>([&registry] {
    return std::make_shared<PermissionCubit>(registry.get<PermissionService>(),
                                             registry.get<CheckAllPermissionsUseCase>(),
                                             registry.get<RequestPermissionUseCase>(),
                                             registry.get<OpenPermissionSettingsUseCase>());
  });
}

}  // namespace kestrune
