/*
 * Fills the service registry by walking a fixed table of plain function pointers once, from top to
 * bottom. Three lazy singletons and the shared route table go in ahead of the walk, so they are
 * already registered when the first module's function runs.
 */
#include "app/shell/configure_dependencies.h"

#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/state/loading_cubit.h"
#include "core/src/cloud/crashlytics_service.h"

namespace kestrune {
namespace {

using ModuleRegistration = void (*)(ServiceRegistry&, const ShellEnvironment&);
struct FeatureModule {
  const char* name;
  ModuleRegistration registration;
};

// The modules in registration order.
constexpr FeatureModule kFeatureModules[] = {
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

}  // namespace

void configureDependencies(ServiceRegistry& registry, const ShellEnvironment& environment) {
  // One completed copy serves the toasts' timers and all the modules; the caller's environment
  // stays as it was.
  ShellEnvironment env = environment.completed();
  registry.registerLazySingleton<CrashlyticsService>([] { return std::make_shared<CrashlyticsService>(); });
  registry.registerLazySingleton<LoadingCubit>([] { return std::make_shared<LoadingCubit>(); });
  // The factory holds its own copy of the timers, as it may run long after env has gone out of
  // scope.
  registry.registerLazySingleton<SnackbarService>(
      [timers = env.timers] { return std::make_shared<SnackbarService>(timers); });
  // No local profile database: nothing in the application reads one, so no file is made for it.
  // The pages of the routes, filled by the modules below.
  registry.registerSingleton<RouteTable>(std::make_shared<RouteTable>());
  // An exception from one module ends the walk: earlier entries stay registered, later modules are
  // skipped, and bootstrap logs the failure and returns false.
  for (const FeatureModule& module : kFeatureModules) module.registration(registry, env);
}

}  // namespace kestrune
