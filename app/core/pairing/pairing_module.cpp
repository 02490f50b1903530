#include "app/core/di/modules/feature_modules.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/second_screen/second_screen_service.h"
#include "app/features/settings/settings_cubit.h"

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
    auto* room = new PairingRoomService(*interfaces, *bridge, *secondScreen, platform);
    // What emulators and the virtual pads get follows the player's controller settings, from the
    // frame after each change on.
    auto settings = registry.isRegistered<SettingsCubit>() ? registry.get<SettingsCubit>() : nullptr;
    auto following = std::make_shared<StreamSubscription>();
    if (settings) {
      room->setPadShaping(PadShaping::of(settings->state()));
      *following = settings->listen([room](const DsuSettings& s) { room->setPadShaping(PadShaping::of(s)); });
    }
    return std::shared_ptr<PairingRoomService>(
        room, [interfaces, bridge, secondScreen, clock, timers, settings, following](PairingRoomService* room) {
          following->cancel();
          delete room;
        });
  });
  registry.registerLazySingleton<PairingRoomCubit>(
      [&registry] { return std::make_shared<PairingRoomCubit>(registry.get<PairingRoomService>()); });
}

}  // namespace kestrune
