#include <memory>

#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/auth/auth_services.h"
#include "app/features/auth/login_page.h"
#include "app/features/auth/register_page.h"
#include "app/core/views/root_navigator.h"
#include "app/features/window/window_chrome_adapter.h"
#include "core/src/localization/app_localization.h"

namespace kestrune {

namespace {

AuthScreenDeps authScreenDeps(ServiceRegistry& registry) {
  AuthScreenDeps deps;
  deps.auth = registry.get<AuthCubit>();
  if (registry.isRegistered<AppLocalization>()) deps.localization = registry.get<AppLocalization>().get();
  deps.navigate = [](const std::string& location) { RootNavigator::go(location); };
  if (registry.isRegistered<WindowCubit>()) {
    auto window = registry.get<WindowCubit>();
    deps.window = std::make_shared<WindowChromeAdapter>(window);
    deps.cycleUiDensity = [weak = std::weak_ptr<WindowCubit>(window)] {
      if (auto w = weak.lock()) w->cycleUiDensity();
    };
  }
  return deps;
}

}  // namespace

// The account data layer and AuthCubit, the login and register screens; the account also joins
// the router's gate, which runs again on every state the holder emits.
void registerAuthModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)environment;
  registerAuthServices(registry);
  if (!registry.isRegistered<RouteTable>()) return;
  auto routes = registry.get<RouteTable>();
  routes->setPage(AppRouteId::login, [&registry](const RouteMatch&) -> Gtk::Widget* {
    return Gtk::make_managed<LoginPage>(authScreenDeps(registry));
  });
  routes->setPage(AppRouteId::registration, [&registry](const RouteMatch&) -> Gtk::Widget* {
    return Gtk::make_managed<RegisterPage>(authScreenDeps(registry));
  });
  auto listening = std::make_shared<StreamSubscription>();
  routes->addGateSource([&registry, weakRoutes = std::weak_ptr<RouteTable>(routes), listening](RouterGate& gate) {
    // The gate's first run creates the holder; from then on each of its states runs the gate again.
    auto auth = registry.get<AuthCubit>();
    if (!listening->isActive()) {
      *listening = auth->listen([weakRoutes](const AuthState&) {
        if (auto table = weakRoutes.lock()) table->notifyGateChanged();
      });
    }
    gate.authRegistered = true;
    gate.authenticated = auth->state().isAuthenticated;
    gate.guest = auth->state().isGuestMode;
  });
}

}  // namespace kestrune
