#include "app/core/di/app_lifecycle.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/core/views/root_navigator.h"
#include "app/features/home/home_cubit.h"
#include "app/features/settings/app_update_cubit_link.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/settings/settings_tab_page.h"

namespace kestrune {

// SettingsCubit, one shared instance made (and restored from the store) on first use, and the page
// of "/settings".
void registerSettingsModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)environment;
  registry.registerLazySingleton<SettingsCubit>([] { return std::make_shared<SettingsCubit>(); });
  if (!registry.isRegistered<RouteTable>()) return;
  registry.get<RouteTable>()->setPage(AppRouteId::settings, [&registry](const RouteMatch&) -> Gtk::Widget* {
    SettingsScreenDeps extra;
    extra.navigate = [](const std::string& location) { RootNavigator::go(location); };
    // The shell holds the section: the page opens where the user left it and follows the title
    // bar's chips while it shows.
    if (registry.isRegistered<HomeCubit>()) {
      auto home = registry.get<HomeCubit>();
      extra.initialCategory = home->state().activeSettingsCategory;
      extra.onCategorySelected = [home](SettingsCategory category) { home->selectSettingsCategory(category); };
      extra.listenCategory = [home](std::function<void(SettingsCategory)> show) {
        return home->listen([show = std::move(show)](const HomeState& state) { show(state.activeSettingsCategory); });
      };
    }
    // The self-updater's holder lives with the root view.
    if (auto updates = currentAppUpdate()) extra.update = std::make_shared<AppUpdateCubitLink>(updates);
    auto* page = Gtk::make_managed<SettingsTabPage>(registry, std::move(extra));
    // The console shell's rail leads back to the other tabs; the frame gives the page the window's
    // background and its margin.
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    frame->set_name("settings_route_page");
    frame->get_style_context()->add_class("kit-background");
    frame->set_border_width(12);
    frame->pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
    frame->show_all();
    return frame;
  });
}

}  // namespace kestrune
