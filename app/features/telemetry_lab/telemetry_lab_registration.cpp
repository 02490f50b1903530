#include "app/features/telemetry_lab/telemetry_lab_registration.h"

#include "app/features/telemetry_lab/telemetry_lab_cubit.h"

namespace kestrune {

void registerTelemetryLab(ServiceRegistry& registry, DsuTelemetryLabService::Options options) {
  auto room = registry.get<PairingRoomService>();
  // The lab keeps the room alive as long as it lives itself.
  auto lab = std::shared_ptr<DsuTelemetryLabService>(new DsuTelemetryLabService(*room, options),
                                                     [room](DsuTelemetryLabService* service) { delete service; });
  lab->start();  // a failed bind is tried again when the tab is first shown
  registry.registerSingleton<DsuTelemetryLabService>(lab);
  registry.registerLazySingleton<TelemetryLabCubit>([&registry] {
    auto lab = registry.get<DsuTelemetryLabService>();
    auto room = registry.get<PairingRoomService>();
    return std::shared_ptr<TelemetryLabCubit>(new TelemetryLabCubit(*lab, *room), [lab, room](TelemetryLabCubit* cubit) {
      cubit->close();
      delete cubit;
    });
  });
}

}  // namespace kestrune
