#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with the telemetry lab: the lab service (created and started here, over the room service) and TelemetryLabCubit.
void registerTelemetryLabModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
