#pragma once
// What the telemetry lab puts into the service registry: the lab server, created over the room
// service and started at once (so it serves before the first frame), the tab's state holder,
// created on first use, and the tab's page. The application registers it after every other
// feature module (registerTelemetryLabModule).

#include "app/core/di/service_registry.h"
#include "app/core/di/shell_environment.h"
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"

namespace kestrune {

void registerTelemetryLab(ServiceRegistry& registry, const ShellEnvironment& environment,
                          int preferredPort = DsuTelemetryLabService::kDefaultPort);

}  // namespace kestrune
