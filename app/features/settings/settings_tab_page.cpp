/*
 * Fills the gaps in a set of screen dependencies from the service registry and builds the settings
 * view from the result. A member the caller already set wins; otherwise a registered holder is
 * wrapped or captured to supply it. The room, permission, density and onboarding members share
 * ownership of their holders, while the two builder callbacks keep only a reference to the
 * registry.
 */
#include "app/features/settings/settings_tab_page.h"

#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/features/profile/settings_cubit_profile_link.h"
#include "app/features/onboarding/onboarding_cubit.h"
#include "app/features/settings/permission_cubit_link.h"
#include "app/features/window/window_cubit.h"
#include "app/features/settings/pairing_room_cubit_link.h"
#include "core/src/localization/app_localization.h"

namespace kestrune {

SettingsScreenDeps SettingsTabPage::resolveDeps(ServiceRegistry& registry, SettingsScreenDeps deps) {
  if (!deps.settings) deps.settings = registry.get<SettingsCubit>();
  // Settings are fetched unconditionally, but an unregistered room cubit just leaves this member
  // empty.
  if (!deps.room && registry.isRegistered<PairingRoomCubit>()) {
    deps.room = std::make_shared<PairingRoomCubitLink>(registry.get<PairingRoomCubit>());
  }
  if (!deps.permissions && registry.isRegistered<PermissionCubit>()) {
    deps.permissions = std::make_shared<PermissionCubitLink>(registry.get<PermissionCubit>());
  }
  if (registry.isRegistered<WindowCubit>()) {
    auto window = registry.get<WindowCubit>();
    // Reads the density at call time, so later changes are seen without resolving again.
    if (!deps.density) deps.density = [window] { return window->state().uiDensity; };
    if (!deps.setUiDensity) deps.setUiDensity = [window](AppUiDensity density) { window->setUiDensity(density); };
  }
  if (!deps.localization && registry.isRegistered<AppLocalization>()) deps.localization = registry.get<AppLocalization>().get();
  // The profile section and the account button come from the account screens.
  if (!deps.buildProfileSection) deps.buildProfileSection = [&registry] { return buildProfileSection(registry); };
  // Holds the registry by reference, so the registry must outlive the view built from these deps.
  if (!deps.buildAccountButton) deps.buildAccountButton = [&registry] { return buildSettingsAccountButton(registry); };
  if (!deps.resetOnboarding && registry.isRegistered<OnboardingCubit>()) {
    auto onboarding = registry.get<OnboardingCubit>();
    deps.resetOnboarding = [onboarding] { onboarding->resetOnboarding(); };
  }
  return deps;
}

SettingsTabPage::SettingsTabPage(ServiceRegistry& registry, SettingsScreenDeps extra)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("settings_tab_page");
  view_ = std::make_unique<DesktopAppSettingsView>(resolveDeps(registry, std::move(extra)));
  pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace kestrune
