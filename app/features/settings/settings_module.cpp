#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_routes.h"
#include "app/core/shell/app_root_view.h"
#include "app/core/shell/bootstrap.h"
#include "app/core/views/custom_buttons.h"
#include "app/core/views/root_navigator.h"
#include "app/features/settings/app_update_cubit_link.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/settings/settings_tab_page.h"
#include "core/src/localization/app_strings.h"
#include "core/src/theme/app_icons.h"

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
    // The self-updater's holder lives with the root view.
    if (AppRootView* root = bootstrapRootView(); root && root->appUpdate()) {
      extra.update = std::make_shared<AppUpdateCubitLink>(root->appUpdate());
    }
    auto* page = Gtk::make_managed<SettingsTabPage>(registry, std::move(extra));
    // Until the console shell's navigation frames this page, it carries its own way back to "/".
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    frame->set_name("settings_route_page");
    frame->get_style_context()->add_class("kit-background");
    frame->set_border_width(12);
    auto* back = Gtk::make_managed<CustomTextButtonStandard>(TextButtonOptions{
        MaterialIcons::g(0xE5C4) /* arrow_back */, AppStrings::hubTabLabel("launchpad"), [] { RootNavigator::go("/"); }});
    back->set_name("settings_back_button");
    back->set_halign(Gtk::ALIGN_START);
    frame->pack_start(*back, Gtk::PACK_SHRINK);
    frame->pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
    frame->show_all();
    return frame;
  });
}

}  // namespace kestrune
