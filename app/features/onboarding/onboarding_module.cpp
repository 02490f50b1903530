#include "app/core/di/modules/feature_modules.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/router/app_routes.h"
#include "app/core/views/root_navigator.h"
#include "app/features/onboarding/onboarding_cubit.h"
#include "app/features/onboarding/onboarding_page.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/window/window_chrome_adapter.h"
#include "core/src/localization/app_localization.h"

namespace kestrune {

namespace {

// The wizard's holder together with its line to the router: every state it emits runs the
// redirect gate again, so finishing or restarting the wizard moves the user at once.
struct GatedOnboarding {
  std::shared_ptr<OnboardingCubit> cubit;
  StreamSubscription gate;
};

OnboardingPageDeps onboardingPageDeps(ServiceRegistry& registry) {
  OnboardingPageDeps deps;
  deps.onboarding = registry.get<OnboardingCubit>();
  if (registry.isRegistered<PairingRoomCubit>()) deps.room = registry.get<PairingRoomCubit>();
  if (registry.isRegistered<AppLocalization>()) deps.localization = registry.get<AppLocalization>().get();
  // The colour theme is the settings record's; the look follows it from there.
  if (registry.isRegistered<SettingsCubit>()) {
    std::shared_ptr<SettingsCubit> settings = registry.get<SettingsCubit>();
    deps.lightTheme = [settings] { return settings->state().themeMode == ThemeMode::light; };
    deps.chooseTheme = [settings](bool light) { settings->setThemeMode(light ? ThemeMode::light : ThemeMode::dark); };
  }
  if (registry.isRegistered<WindowCubit>()) {
    std::shared_ptr<WindowCubit> window = registry.get<WindowCubit>();
    deps.density = [window] { return window->state().uiDensity; };
    deps.setUiDensity = [window](AppUiDensity density) { window->setUiDensity(density); };
    deps.cycleUiDensity = [window] { window->cycleUiDensity(); };
    if (registry.isRegistered<WindowChromeAdapter>()) deps.chrome = registry.get<WindowChromeAdapter>();
  }
  deps.navigate = [](const std::string& location) { RootNavigator::go(location); };
  return deps;
}

}  // namespace

// OnboardingCubit, one shared instance made (and restored from the store) on first use; its flag
// in the router's gate; the page of "/onboarding".
void registerOnboardingModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)environment;
  std::shared_ptr<RouteTable> routes = registry.isRegistered<RouteTable>() ? registry.get<RouteTable>() : nullptr;
  registry.registerLazySingleton<OnboardingCubit>([weakRoutes = std::weak_ptr<RouteTable>(routes)] {
    auto held = std::make_shared<GatedOnboarding>();
    held->cubit = std::make_shared<OnboardingCubit>();
    held->gate = held->cubit->listen([weakRoutes](const OnboardingState&) {
      if (auto table = weakRoutes.lock()) table->notifyGateChanged();
    });
    return std::shared_ptr<OnboardingCubit>(held, held->cubit.get());
  });
  if (!routes) return;
  routes->addGateSource([&registry](RouterGate& gate) {
    gate.onboardingCompleted = registry.get<OnboardingCubit>()->state().hasCompletedOnboarding;
  });
  routes->setPage(AppRouteId::onboarding, [&registry](const RouteMatch&) -> Gtk::Widget* {
    return Gtk::make_managed<OnboardingPage>(onboardingPageDeps(registry));
  });
}

}  // namespace kestrune
