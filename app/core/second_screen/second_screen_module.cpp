/*
 * Registers the second-screen service, its use cases and the cubit as lazily built entries.
 * Nothing is constructed until the first request: asking for the cubit then fetches the use cases
 * and the service, and building the service fetches the native bridge. The service registration
 * stands apart and can be repeated, so other callers may make it first.
 */
#include "app/core/di/modules/feature_modules.h"
#include "app/core/di/use_case.h"

#include "app/core/second_screen/second_screen_cubit.h"
#include "app/core/second_screen/second_screen_service.h"

namespace kestrune {

void registerSecondScreenServiceOnce(ServiceRegistry& registry, const ShellEnvironment& environment) {
  // A second call leaves the existing registration, with its clock and timers, in place.
  if (registry.isRegistered<SecondScreenService>()) return;
  ShellEnvironment env = environment.completed();
  // The factory runs after env is gone, so it keeps its own copies of the clock and timers
  // pointers.
  registry.registerLazySingleton<SecondScreenService>([&registry, clock = env.clock, timers = env.timers] {
    auto bridge = registry.get<NativeBridgeService>();
    // the service holds references: its deleter keeps what it refers to alive
    return std::shared_ptr<SecondScreenService>(new SecondScreenService(*bridge, *clock, *timers),
                                                [bridge, clock, timers](SecondScreenService* service) {
                                                  // The captures outlive this delete, so the service's
                                                  // destructor can still use the bridge, clock and
                                                  // timers.
                                                  delete service;
                                                });
  });
}

void registerSecondScreenModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  registerSecondScreenServiceOnce(registry, environment);
  // The eight use cases, each over the one service, then the holder over them.
  registerUseCase<RefreshCapturableWindowsUseCase>(registry);
  registerUseCase<SelectSecondScreenWindowUseCase>(registry);
  registerUseCase<StopSecondScreenSharingUseCase>(registry);
  registerUseCase<SetSecondScreenQualityProfileUseCase>(registry);
  registerUseCase<SetSecondScreenAspectRatioUseCase>(registry);
  registerUseCase<SetSecondScreenTouchModeUseCase>(registry);
  registerUseCase<SetSecondScreenTargetPlayersUseCase>(registry);
  registerUseCase<SetSecondScreenDesktopPreviewOpenUseCase>(registry);
  registry.registerLazySingleton<SecondScreenCubit>([&registry] {
    // Filled by position: the order here must match the declaration of SecondScreenUseCases.
    SecondScreenUseCases useCases{registry.get<RefreshCapturableWindowsUseCase>(),
                                  registry.get<SelectSecondScreenWindowUseCase>(),
                                  registry.get<StopSecondScreenSharingUseCase>(),
                                  registry.get<SetSecondScreenQualityProfileUseCase>(),
                                  registry.get<SetSecondScreenAspectRatioUseCase>(),
                                  registry.get<SetSecondScreenTouchModeUseCase>(),
                                  registry.get<SetSecondScreenTargetPlayersUseCase>(),
                                  registry.get<SetSecondScreenDesktopPreviewOpenUseCase>()};
    // The cubit reads its snapshots from the registry's single service, the one the use cases are
    // meant to change.
    return std::make_shared<SecondScreenCubit>(registry.get<SecondScreenService>(), std::move(useCases));
  });
}

}  // namespace kestrune
