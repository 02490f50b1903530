/*
 * Wires the window feature into the registry as a chain: the plugin, the service over it, one use
 * case per operation, the cubit over the use cases and the chrome adapter over the cubit. The
 * factories after the first capture the registry by reference and look their dependencies up when
 * they run, so the registry must outlive them.
 */
#include "app/core/bridge/native_bridge_service.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/di/use_case.h"
#include "app/core/di/app_lifecycle.h"
#include "app/features/window/window_chrome_adapter.h"
#include "app/features/window/window_cubit.h"

namespace kestrune {

void registerWindowModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  engine::BinaryMessenger* messenger = environment.messenger;
  // The messenger pointer is copied, so the factory does not need the environment once this
  // function has returned.
  registry.registerLazySingleton<WindowManagerPlugin>(
      [messenger] { return std::make_shared<WindowManagerPlugin>(messenger); });
  registry.registerLazySingleton<WindowService>([&registry] {
    return std::make_shared<WindowManagerService>(registry.get<WindowManagerPlugin>(), [] { quitApplication(); });
  });
  registerUseCase<InitializeWindowUseCase>(registry);
  registerUseCase<WatchWindowStatusUseCase>(registry);
  registerUseCase<MinimizeWindowUseCase>(registry);
  registerUseCase<ToggleMaximizeWindowUseCase>(registry);
  registerUseCase<CloseWindowUseCase>(registry);
  registerUseCase<StartWindowDragUseCase>(registry);
  registerUseCase<SetAlwaysOnTopWindowUseCase>(registry);
  registry.registerLazySingleton<WindowCubit>([&registry] {
    // Filled by position, so the order here must follow the fields of WindowUseCases.
    return std::make_shared<WindowCubit>(WindowUseCases{
        registry.get<InitializeWindowUseCase>(), registry.get<WatchWindowStatusUseCase>(),
        registry.get<MinimizeWindowUseCase>(), registry.get<ToggleMaximizeWindowUseCase>(),
        registry.get<CloseWindowUseCase>(), registry.get<StartWindowDragUseCase>(),
        registry.get<SetAlwaysOnTopWindowUseCase>()});
  });
  // The title bars of full-window screens work on the window through it.
  registry.registerLazySingleton<WindowChromeAdapter>(
      [&registry] { return std::make_shared<WindowChromeAdapter>(registry.get<WindowCubit>()); });
}

}  // namespace kestrune
