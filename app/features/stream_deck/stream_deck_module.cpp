#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/features/stream_deck/accessibility_permission_source.h"
#include "app/features/stream_deck/stream_deck_tab_page.h"

namespace kestrune {

// The quick-deck tab's page at "/stream-deck" (query `slot`); its permission banner reads the
// accessibility permission from the permission state holder.
void registerStreamDeckModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)environment;
  registry.registerLazySingleton<AccessibilityPermissionSource>([&registry]() -> std::shared_ptr<AccessibilityPermissionSource> {
    return std::make_shared<PermissionCubitAccessibility>(registry.get<PermissionCubit>());
  });
  registry.get<RouteTable>()->setPage(AppRouteId::streamDeck, [&registry](const RouteMatch& match) -> Gtk::Widget* {
    if (!registry.isRegistered<PairingRoomCubit>()) return nullptr;
    std::shared_ptr<AccessibilityPermissionSource> permission;
    if (registry.isRegistered<PermissionCubit>()) permission = registry.get<AccessibilityPermissionSource>();
    return Gtk::make_managed<StreamDeckTabPage>(registry.get<PairingRoomCubit>(), permission, match.value);
  });
}

}  // namespace kestrune
