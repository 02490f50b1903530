/*
 * Registers the shell's state holder and gives the route table two factories, one for the shell
 * frame and one for the page of "/". Both look services up when they run, not at registration, and
 * give no widget while the pairing room is unregistered. Other services are optional: a missing
 * one becomes a null pointer or an empty callback, or its action does nothing. The factories and
 * most callbacks hold the registry by reference, so it must outlive them.
 */
#include "app/core/di/app_lifecycle.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/features/second_screen/second_screen_config_dialog.h"
#include "app/core/views/root_navigator.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/onboarding/onboarding_cubit.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/window/window_chrome_adapter.h"
#include "app/features/window/window_cubit.h"
#include "app/features/home/command_center_view.h"
#include "app/features/home/home_page.h"
#include "app/features/home/player_slot_dialog.h"
#include "app/features/home/settings_cubit_appearance.h"

namespace kestrune {

namespace {

// Tests the registration before asking for the service, so callers get a null pointer to check
// when it is absent.
template <class T>
std::shared_ptr<T> optionalService(ServiceRegistry& registry) {
  return registry.isRegistered<T>() ? registry.get<T>() : nullptr;
}

// The account as the shell reads it, from the account holder's current state.
class AuthCubitAccount final : public AccountSession {
 public:
  // The methods use auth_ untested, so it must not be null; accountOf creates this adapter only
  // for a registered AuthCubit.
  explicit AuthCubitAccount(std::shared_ptr<AuthCubit> auth) : auth_(std::move(auth)) {}
  bool isAuthenticated() const override { return auth_->state().isAuthenticated; }
  bool isGuestMode() const override { return auth_->state().isGuestMode; }
  std::optional<std::string> effectiveUsername() const override { return auth_->state().effectiveUsername(); }

 private:
  std::shared_ptr<AuthCubit> auth_;
};

// A store registered on its own wins; otherwise the settings record's.
std::shared_ptr<PlayerAppearanceStore> appearanceOf(ServiceRegistry& registry) {
  if (auto store = optionalService<PlayerAppearanceStore>(registry)) return store;
  // Each call builds a new adapter, so the shell and the page hold different objects over the same
  // SettingsCubit.
  if (auto settings = optionalService<SettingsCubit>(registry)) return std::make_shared<SettingsCubitAppearance>(settings, ProfileBackgroundService::instance());
  return nullptr;
}

// An account registered on its own wins; otherwise the account holder's.
std::shared_ptr<AccountSession> accountOf(ServiceRegistry& registry) {
  if (auto account = optionalService<AccountSession>(registry)) return account;
  if (auto auth = optionalService<AuthCubit>(registry)) return std::make_shared<AuthCubitAccount>(auth);
  return nullptr;
}

void openSecondScreen(ServiceRegistry& registry, std::optional<int> target) {
  auto cubit = optionalService<SecondScreenCubit>(registry);
  CustomDialogHost* dialogs = RootNavigator::dialogs();
  // Opens nothing when the cubit or the dialog host is absent; the permission cubit may be null.
  // An empty target names no player.
  if (cubit && dialogs) showSecondScreenConfigDialog(*dialogs, cubit, optionalService<PermissionCubit>(registry), target);
}

void openLayoutStudio(ServiceRegistry& registry, int playerNumber) {
  // The target player and the tab are set before navigating, so the studio opens with both in
  // place. Navigation happens even if neither service is registered.
  if (auto editor = optionalService<LayoutEditorCubit>(registry)) editor->setTargetPlayerNumber(playerNumber);
  if (auto home = optionalService<HomeCubit>(registry)) home->selectHubTab(ConsoleHubTab::layoutStudio);
  RootNavigator::go(consoleHubTabLocation(ConsoleHubTab::layoutStudio));
}

std::string localUserName(ServiceRegistry& registry) {
  if (auto appearance = appearanceOf(registry)) {
    // A stored name of "  " is trimmed to nothing and gives way to the account's username; with
    // neither, the result is an empty string.
    const std::string name = trimmed(appearance->playerAppearance().displayName.value_or(""));
    if (!name.empty()) return name;
  }
  if (auto account = accountOf(registry)) return account->effectiveUsername().value_or("");
  return {};
}

}  // namespace

// HomeCubit, the console shell around the five tab routes, and the command center on "/".
void registerHomeModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  registry.registerLazySingleton<HomeCubit>([] { return std::make_shared<HomeCubit>(); });
  // The route table must already be registered at this point, unlike the services the factories
  // look up later.
  auto routes = registry.get<RouteTable>();
  // A completed copy, captured by value below, because the page factory runs after this call and
  // its reference parameter are gone.
  const ShellEnvironment env = environment.completed();

  routes->setShell([&registry]() -> ConsoleShellFrame* {
    if (!registry.isRegistered<PairingRoomCubit>()) return nullptr;
    HomePageServices services;
    services.home = registry.get<HomeCubit>();
    services.room = registry.get<PairingRoomCubit>();
    services.secondScreen = optionalService<SecondScreenCubit>(registry);
    services.findUpdates = [] { return currentAppUpdate(); };
    services.appearance = appearanceOf(registry);
    services.account = accountOf(registry);
    if (auto chrome = optionalService<WindowChromeAdapter>(registry)) services.windowChrome = chrome;
    services.navigate = [](const std::string& location) { RootNavigator::go(location); };
    services.openSecondScreen = [&registry] { openSecondScreen(registry, std::nullopt); };
    if (auto permissions = optionalService<PermissionCubit>(registry)) {
      // The same step as the settings' input permission: loads uinput and opens it to the user.
      services.setUpVirtualGamepads = [weak = std::weak_ptr<PermissionCubit>(permissions)] {
        // The weak pointer keeps this callback from prolonging the cubit's life; once the cubit is
        // gone, calling it does nothing.
        if (auto cubit = weak.lock()) cubit->requestPermission(AppPermissionType::accessibility);
      };
    }
    // A managed widget belongs to the container it is added to and is deleted with it, so the raw
    // pointer needs no delete.
    return Gtk::make_managed<HomePage>(std::move(services));
  });

  routes->setPage(AppRouteId::home, [&registry, env](const RouteMatch& match) -> Gtk::Widget* {
    if (!registry.isRegistered<PairingRoomCubit>()) return nullptr;
    auto room = registry.get<PairingRoomCubit>();
    CommandCenterActions actions;
    // Captures the room as a shared pointer, so it lives at least as long as this callback. The
    // dialog host is looked up at each call, since there may be none.
    actions.openPlayerSlot = [&registry, room](const RoomPlayerSlot& slot, int port) {
      CustomDialogHost* dialogs = RootNavigator::dialogs();
      if (!dialogs) return;
      PlayerSlotDialogActions slotActions;
      slotActions.openSecondScreen = [&registry](int n) { openSecondScreen(registry, n); };
      slotActions.openLayoutStudio = [&registry](int n) { openLayoutStudio(registry, n); };
      slotActions.localUserName = [&registry] { return localUserName(registry); };
      showPlayerSlotDialog(*dialogs, room, slot, port, std::move(slotActions));
    };
    // Tested when the page is built: a cubit registered later brings the button only with a new
    // page.
    if (registry.isRegistered<SecondScreenCubit>()) {
      actions.openSecondScreen = [&registry] { openSecondScreen(registry, std::nullopt); };
    }
    actions.openSetupGuide = [&registry] {
      // Resets before navigating, so the wizard opens on the reset state. Without the cubit it
      // still navigates.
      if (auto wizard = optionalService<OnboardingCubit>(registry)) wizard->resetOnboarding();
      RootNavigator::go("/onboarding");
    };
    // The route's value is passed on as the optional player number.
    auto* view = Gtk::make_managed<CommandCenterView>(room, appearanceOf(registry), env.clock,
                                                      env.timers, match.value, std::move(actions));
    return view;
  });
}

}  // namespace kestrune
