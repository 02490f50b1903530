#include "app/core/di/modules/feature_modules.h"
#include "app/core/router/app_router.h"
#include "app/core/views/custom_buttons.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

// Still to come with the layout studio: LayoutRepository, LayoutCatalogCubit (a factory), LayoutEditorCubit and the
// /layout-studio page. Until then the route's plain page carries the studio's "Theme and Shell" button, and the
// theme studio shows the layout the target player's phone was last given.
void registerLayoutModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)environment;
  if (!registry.isRegistered<StudioLayoutSource>()) {
    registry.registerLazySingleton<StudioLayoutSource>([&registry]() -> std::shared_ptr<StudioLayoutSource> {
      return std::make_shared<RoomStudioLayoutSource>(
          registry.isRegistered<PairingRoomCubit>() ? registry.get<PairingRoomCubit>() : nullptr);
    });
  }
  if (!registry.isRegistered<RouteTable>()) return;
  registry.get<RouteTable>()->setPage(AppRouteId::layoutStudio, [](const RouteMatch& match) -> Gtk::Widget* {
    auto* page = dynamic_cast<Gtk::Box*>(AppRouter::buildPlaceholderPage(match));
    if (!page) return nullptr;
    auto* themeButton = Gtk::make_managed<CustomElevatedButtonTonal>(
        ElevatedButtonOptions{.label = AppStrings::layoutStudioThemeAndShellBtn(),
                              .leadingIcon = AppIcons::palette,
                              .onPressed = [] { showCockpitThemeStudio(1); }});
    themeButton->set_name("layout_studio_theme_button");
    themeButton->set_halign(Gtk::ALIGN_CENTER);
    themeButton->set_margin_bottom(48);
    page->pack_start(*themeButton, Gtk::PACK_SHRINK);
    page->show_all();
    return page;
  });
}

}  // namespace kestrune
