/*
 * Builds the lab service over the registry's room service, starts it and registers it, then adds a
 * factory for the cubit and, where there is a route table, a builder for the page. The factory and
 * the page builder hold the registry by reference, so it must outlive them both.
 */
#include "app/features/telemetry_lab/telemetry_lab_registration.h"

#include "app/core/router/app_routes.h"
#include "app/features/telemetry_lab/telemetry_lab_cubit.h"
#include "app/features/telemetry_lab/telemetry_lab_tab_page.h"

namespace kestrune {

void registerTelemetryLab(ServiceRegistry& registry, const ShellEnvironment& environment, int preferredPort) {
  const ShellEnvironment env = environment.completed();
  auto room = registry.get<PairingRoomService>();
  DsuTelemetryLabService::Options options;
  options.clock = env.clock.get();
  options.timers = env.timers.get();
  options.preferredPort = preferredPort;
  // The lab keeps the room, clock and timers alive as long as it lives itself.
  auto lab = std::shared_ptr<DsuTelemetryLabService>(
      new DsuTelemetryLabService(*room, options),
      [room, clock = env.clock, timers = env.timers](DsuTelemetryLabService* service) { delete service; });
  lab->start();  // a failed bind is tried again when the tab is first shown
  registry.registerSingleton<DsuTelemetryLabService>(lab);
  registry.registerLazySingleton<TelemetryLabCubit>([&registry] {
    auto lab = registry.get<DsuTelemetryLabService>();
    auto room = registry.get<PairingRoomService>();
    // The cubit holds plain references to both services, so its deleter owns a share of each until
    // the cubit is closed and deleted.
    return std::shared_ptr<TelemetryLabCubit>(new TelemetryLabCubit(*lab, *room), [lab, room](TelemetryLabCubit* cubit) {
      cubit->close();
      delete cubit;
    });
  });
  // The page is set only if the route table is registered before this call; otherwise the tab gets
  // no page here.
  if (registry.isRegistered<RouteTable>()) {
    registry.get<RouteTable>()->setPage(AppRouteId::telemetryLab, [&registry](const RouteMatch&) -> Gtk::Widget* {
      return Gtk::make_managed<TelemetryLabTabPage>(registry.get<TelemetryLabCubit>());
    });
  }
}

}  // namespace kestrune
