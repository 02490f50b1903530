#include "app/core/bridge/native_bridge_cubit.h"
#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

void registerNativeBridgeModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  engine::BinaryMessenger* messenger = environment.messenger;
  registry.registerLazySingleton<NativeBridgeService>(
      [messenger] { return std::make_shared<NativeBridgeService>(messenger); });
  registry.registerLazySingleton<CheckNativeDriverHealthUseCase>([&registry] {
    return std::make_shared<CheckNativeDriverHealthUseCase>(registry.get<NativeBridgeService>());
  });
  registry.registerLazySingleton<SetupOrRepairNativeDriverUseCase>([&registry] {
    return std::make_shared<SetupOrRepairNativeDriverUseCase>(registry.get<NativeBridgeService>());
  });
  registry.registerLazySingleton<EnsureFirewallUdpPortUseCase>([&registry] {
    return std::make_shared<EnsureFirewallUdpPortUseCase>(registry.get<NativeBridgeService>());
  });
  registry.registerLazySingleton<NativeBridgeCubit>([&registry] {
    return std::make_shared<NativeBridgeCubit>(
        registry.get<NativeBridgeService>(), registry.get<CheckNativeDriverHealthUseCase>(),
        registry.get<SetupOrRepairNativeDriverUseCase>(), registry.get<EnsureFirewallUdpPortUseCase>());
  });
}

}  // namespace kestrune
