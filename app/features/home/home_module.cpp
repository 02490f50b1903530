#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/features/home/room_pairing_page.h"

namespace kestrune {

// Still to come with the command center: HomeCubit, the console shell and the "/" page proper.
// Until then "/" shows the room's pairing code so a phone can join.
void registerHomeModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)environment;
  registry.get<RouteTable>()->setPage(AppRouteId::home, [&registry](const RouteMatch&) -> Gtk::Widget* {
    if (!registry.isRegistered<PairingRoomCubit>()) return nullptr;
    return Gtk::make_managed<RoomPairingPage>(registry.get<PairingRoomCubit>());
  });
}

}  // namespace kestrune
