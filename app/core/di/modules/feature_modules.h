#pragma once
// One register function per feature module. Each lives in its own file (the area's
// <area>_module.cpp); the composition root (app/shell/configure_dependencies.cpp) calls them in a
// fixed order, which later modules rely on (the pairing module reuses the second-screen service,
// the telemetry lab module looks up the room service).

#include "app/core/di/service_registry.h"
#include "app/core/di/shell_environment.h"

namespace kestrune {

void registerWindowModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerDesktopModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerNativeBridgeModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerPermissionModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerSecondScreenModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerPairingModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerAuthModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerOnboardingModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerSettingsModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerHomeModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerLayoutModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerStreamDeckModule(ServiceRegistry& registry, const ShellEnvironment& environment);
void registerTelemetryLabModule(ServiceRegistry& registry, const ShellEnvironment& environment);

// SecondScreenService, registered by whichever of the second-screen and pairing modules comes
// first (both need it; it must exist once).
void registerSecondScreenServiceOnce(ServiceRegistry& registry, const ShellEnvironment& environment);

}  // namespace kestrune
