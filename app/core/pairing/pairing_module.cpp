/*
 * Registers the pairing services as factories that run on first request, the cubit's pulling in
 * the room service and its dependencies. The factories hold the registry by reference, so it must
 * outlive them.
 */
#include "app/core/di/modules/feature_modules.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/second_screen/second_screen_service.h"

namespace kestrune {

void registerPairingModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  registerSecondScreenServiceOnce(registry, environment);
  registry.registerLazySingleton<NetworkInterfaceService>([] { return std::make_shared<NetworkInterfaceService>(); });
  ShellEnvironment env = environment.completed();
  registry.registerLazySingleton<PairingRoomService>([&registry, clock = env.clock, timers = env.timers] {
    auto interfaces = registry.get<NetworkInterfaceService>();
    auto bridge = registry.get<NativeBridgeService>();
    auto secondScreen = registry.get<SecondScreenService>();
    PairingRoomPlatform platform;
    platform.clock = clock.get();
    platform.timers = timers.get();
    // The room keeps only references and raw pointers to these five objects. The deleter's
    // captures own them until the delete has finished, so the room's destructor can still cancel
    // its timer.
    return std::shared_ptr<PairingRoomService>(
        new PairingRoomService(*interfaces, *bridge, *secondScreen, platform),
        [interfaces, bridge, secondScreen, clock, timers](PairingRoomService* room) { delete room; });
  });
  registry.registerLazySingleton<PairingRoomCubit>(
      [&registry] { return std::make_shared<PairingRoomCubit>(registry.get<PairingRoomService>()); });
}

}  // namespace kestrune
