#include "app/core/shell/app_root_view.h"

#include "app/core/bridge/native_bridge_cubit.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/services/snackbar_service.h"
#include "app/core/shell/bootstrap.h"
#include "app/core/state/loading_cubit.h"
#include "app/core/views/root_navigator.h"

namespace kestrune {

AppRootView::AppRootView(ServiceRegistry& registry, const std::string& initialLocation) {
  set_name("app-root");
  set_hexpand(true);
  set_vexpand(true);
  get_style_context()->add_class("kit-background");
  makeStartCalls(registry);

  std::shared_ptr<RouteTable> routes =
      registry.isRegistered<RouteTable>() ? registry.get<RouteTable>() : std::make_shared<RouteTable>();
  router_ = std::make_unique<AppRouter>(routes, initialLocation);
  add(router_->widget());

  add_overlay(loading_);
  set_overlay_pass_through(loading_, true);
  if (registry.isRegistered<SnackbarService>()) {
    snackbars_ = std::make_unique<CustomTopSnackbarHost>(*registry.get<SnackbarService>(), *this);
  }
  RootNavigator::attach(this, &dialogs_, [this](const std::string& location) { router_->go(location); });

  // The updater's holder comes last among the holders. Tests register their own environment.
  AppUpdateEnvironment updates;
  if (registry.isRegistered<AppUpdateEnvironment>()) updates = *registry.get<AppUpdateEnvironment>();
  if (!updates.quitApplication) updates.quitApplication = [] { quitApplication(); };
  appUpdate_ = std::make_shared<AppUpdateCubit>(std::move(updates));
  updatePrompter_ = std::make_unique<AppUpdatePrompter>(appUpdate_, [] { return RootNavigator::dialogs(); });
  appUpdate_->initialize();
  show_all();
}

AppRootView::~AppRootView() {
  updatePrompter_.reset();
  appUpdate_->close();
  RootNavigator::detach(this);
  snackbars_.reset();
}

// The holders in their order; each start call is started and not waited for. Holders of features
// that are not built yet are skipped (window, permissions, second screen, onboarding, account,
// settings, home, layout editor); the updater's holder is made by the view itself.
void AppRootView::makeStartCalls(ServiceRegistry& registry) {
  if (registry.isRegistered<LoadingCubit>()) registry.get<LoadingCubit>();
  if (registry.isRegistered<NativeBridgeCubit>()) registry.get<NativeBridgeCubit>()->initializeBridge();
  if (registry.isRegistered<PairingRoomCubit>()) registry.get<PairingRoomCubit>()->initializeRoom();
}

}  // namespace kestrune
