#include "app/core/di/modules/feature_modules.h"
#include <cstdlib>

#include "app/core/second_screen/second_screen_cubit.h"
#include "app/core/second_screen/second_screen_service.h"

namespace kestrune {

void registerSecondScreenServiceOnce(ServiceRegistry& registry, const ShellEnvironment& environment) {
  if (registry.isRegistered<SecondScreenService>()) return;
  ShellEnvironment env = environment.completed();
  registry.registerLazySingleton<SecondScreenService>([&registry, clock = env.clock, timers = env.timers] {
    auto bridge = registry.get<NativeBridgeService>();
    // the service holds references: its deleter keeps what it refers to alive
    return std::shared_ptr<SecondScreenService>(new SecondScreenService(*bridge, *clock, *timers),
                                                [bridge, clock, timers](SecondScreenService* service) {
                                                  delete service;
                                                });
  });
}

void registerSecondScreenModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  registerSecondScreenServiceOnce(registry, environment);
  // The eight use cases, each over the one service, then the holder over them.
  registry.registerLazySingleton<RefreshCapturableWindowsUseCase>(
      [&registry] { return std::make_shared<RefreshCapturableWindowsUseCase>(registry.get<SecondScreenService>()); });
  registry.registerLazySingleton<SelectSecondScreenWindowUseCase>(
      [&registry] { return std::make_shared<SelectSecondScreenWindowUseCase>(registry.get<SecondScreenService>()); });
  registry.registerLazySingleton<StopSecondScreenSharingUseCase>(
      [&registry] { return std::make_shared<StopSecondScreenSharingUseCase>(registry.get<SecondScreenService>()); });
  registry.registerLazySingleton<SetSecondScreenQualityProfileUseCase>([&registry] {
    return std::make_shared<SetSecondScreenQualityProfileUseCase>(registry.get<SecondScreenService>());
  });
  registry.registerLazySingleton<SetSecondScreenAspectRatioUseCase>(
      [&registry] { return std::make_shared<SetSecondScreenAspectRatioUseCase>(registry.get<SecondScreenService>()); });
  registry.registerLazySingleton<SetSecondScreenTouchModeUseCase>(
      [&registry] { return std::make_shared<SetSecondScreenTouchModeUseCase>(registry.get<SecondScreenService>()); });
  registry.registerLazySingleton<SetSecondScreenTargetPlayersUseCase>([&registry] {
    return std::make_shared<SetSecondScreenTargetPlayersUseCase>(registry.get<SecondScreenService>());
  });
  registry.registerLazySingleton<SetSecondScreenDesktopPreviewOpenUseCase>([&registry] {
    return std::make_shared<SetSecondScreenDesktopPreviewOpenUseCase>(registry.get<SecondScreenService>());
  });
  registry.registerLazySingleton<SecondScreenCubit>([&registry] {
    SecondScreenUseCases useCases{registry.get<RefreshCapturableWindowsUseCase>(),
                                  registry.get<SelectSecondScreenWindowUseCase>(),
                                  registry.get<StopSecondScreenSharingUseCase>(),
                                  registry.get<SetSecondScreenQualityProfileUseCase>(),
                                  registry.get<SetSecondScreenAspectRatioUseCase>(),
                                  registry.get<SetSecondScreenTouchModeUseCase>(),
                                  registry.get<SetSecondScreenTargetPlayersUseCase>(),
                                  registry.get<SetSecondScreenDesktopPreviewOpenUseCase>()};
    return std::make_shared<SecondScreenCubit>(registry.get<SecondScreenService>(), std::move(useCases),
                                               std::getenv("UI_TEST") != nullptr);
  });
}

}  // namespace kestrune
