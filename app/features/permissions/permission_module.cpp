#include "app/core/di/modules/feature_modules.h"
#include "app/features/permissions/permission_cubit.h"

namespace kestrune {

void registerPermissionModule(ServiceRegistry& registry, const ShellEnvironment&) {
  registry.registerLazySingleton<PermissionService>(
      [&registry] { return std::make_shared<AppPermissionServiceImpl>(registry.get<NativeBridgeService>()); });
  registry.registerLazySingleton<CheckAllPermissionsUseCase>(
      [&registry] { return std::make_shared<CheckAllPermissionsUseCase>(registry.get<PermissionService>()); });
  registry.registerLazySingleton<RequestPermissionUseCase>(
      [&registry] { return std::make_shared<RequestPermissionUseCase>(registry.get<PermissionService>()); });
  registry.registerLazySingleton<OpenPermissionSettingsUseCase>(
      [&registry] { return std::make_shared<OpenPermissionSettingsUseCase>(registry.get<PermissionService>()); });
  registry.registerLazySingleton<PermissionCubit>([&registry] {
    return std::make_shared<PermissionCubit>(registry.get<PermissionService>(),
                                             registry.get<CheckAllPermissionsUseCase>(),
                                             registry.get<RequestPermissionUseCase>(),
                                             registry.get<OpenPermissionSettingsUseCase>());
  });
}

}  // namespace kestrune
