#include "app/core/di/modules/feature_modules.h"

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
  registry.registerLazySingleton<SecondScreenCubit>([&registry] {
    return std::make_shared<SecondScreenCubit>(registry.get<SecondScreenService>());
  });
}

}  // namespace kestrune
