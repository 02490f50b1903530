#pragma once
// One register function per feature module. Each lives in its own file (the area's
// <area>_module.cpp); configureDependencies calls them in the order below, which later modules
// rely on (the pairing module reuses the second-screen service, the telemetry lab module looks up
// the room service).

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

using ModuleRegistration = void (*)(ServiceRegistry&, const ShellEnvironment&);
struct FeatureModule {
  const char* name;
  ModuleRegistration registration;
};

// The modules in registration order.
inline constexpr FeatureModule kFeatureModules[] = {
    {"WindowModule", registerWindowModule},
    {"DesktopModule", registerDesktopModule},
    {"NativeBridgeModule", registerNativeBridgeModule},
    {"PermissionModule", registerPermissionModule},
    {"SecondScreenModule", registerSecondScreenModule},
    {"PairingModule", registerPairingModule},
    {"AuthModule", registerAuthModule},
    {"OnboardingModule", registerOnboardingModule},
    {"SettingsModule", registerSettingsModule},
    {"HomeModule", registerHomeModule},
    {"LayoutModule", registerLayoutModule},
    {"StreamDeckModule", registerStreamDeckModule},
    {"TelemetryLabModule", registerTelemetryLabModule},
};

}  // namespace kestrune
