/*
 * Forwards to registerTelemetryLab without naming a port, so the lab server prefers its default
 * port.
 */
#include "app/core/di/modules/feature_modules.h"
#include "app/features/telemetry_lab/telemetry_lab_registration.h"

namespace kestrune {

void registerTelemetryLabModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  registerTelemetryLab(registry, environment);
}

}  // namespace kestrune
