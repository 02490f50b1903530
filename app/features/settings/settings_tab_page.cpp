#include "app/features/settings/settings_tab_page.h"

#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/features/settings/bridge_permission_link.h"
#include "app/features/settings/pairing_room_cubit_link.h"
#include "core/src/localization/app_localization.h"

namespace kestrune {

SettingsScreenDeps SettingsTabPage::resolveDeps(ServiceRegistry& registry, SettingsScreenDeps deps) {
  if (!deps.settings) deps.settings = registry.get<SettingsCubit>();
  if (!deps.room && registry.isRegistered<PairingRoomCubit>()) {
    deps.room = std::make_shared<PairingRoomCubitLink>(registry.get<PairingRoomCubit>());
  }
  if (!deps.permissions && registry.isRegistered<NativeBridgeService>()) {
    auto bridge = registry.get<NativeBridgeService>();
    auto link = std::make_shared<BridgePermissionLink>(*bridge);
    link->refresh();
    deps.permissions = std::shared_ptr<SettingsPermissionLink>(
        std::make_shared<std::pair<std::shared_ptr<NativeBridgeService>, std::shared_ptr<BridgePermissionLink>>>(bridge, link),
        link.get());
  }
  if (!deps.localization && registry.isRegistered<AppLocalization>()) deps.localization = registry.get<AppLocalization>().get();
  return deps;
}

SettingsTabPage::SettingsTabPage(ServiceRegistry& registry, SettingsScreenDeps extra)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("settings_tab_page");
  view_ = std::make_unique<DesktopAppSettingsView>(resolveDeps(registry, std::move(extra)));
  pack_start(*view_, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace kestrune
