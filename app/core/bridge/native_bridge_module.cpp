/*
 * Registers the bridge service, its three use cases and the cubit, all built around the registry's
 * one NativeBridgeService so that they share its prompt queue and event streams.
 */
#include "app/core/bridge/native_bridge_cubit.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/di/use_case.h"

namespace kestrune {

void registerNativeBridgeModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  // Copied out so the factory does not hold a reference to environment.
  engine::BinaryMessenger* messenger = environment.messenger;
  registry.registerLazySingleton<NativeBridgeService>(
      [messenger] { return std::make_shared<NativeBridgeService>(messenger); });
  registerUseCase<CheckNativeDriverHealthUseCase, NativeBridgeService>(registry);
  registerUseCase<SetupOrRepairNativeDriverUseCase, NativeBridgeService>(registry);
  registerUseCase<EnsureFirewallUdpPortUseCase, NativeBridgeService>(registry);
  // Holds the registry by reference, so it must outlive this factory.
  registry.registerLazySingleton<NativeBridgeCubit>([&registry] {
    return std::make_shared<NativeBridgeCubit>(
        registry.get<NativeBridgeService>(), registry.get<CheckNativeDriverHealthUseCase>(),
        registry.get<SetupOrRepairNativeDriverUseCase>(), registry.get<EnsureFirewallUdpPortUseCase>());
  });
}

}  // namespace kestrune
