#include "app/core/di/modules/feature_modules.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/router/app_router.h"
#include "app/core/views/custom_buttons.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/layout/settings_cubit_layout_settings.h"
#include "core/src/localization/app_strings.h"
namespace kestrune {

// LayoutRepository and LayoutEditorCubit, one each for the whole run. The editor reads the settings
// record and the stored templates once, when it is first asked for; it writes its layout to
// SettingsCubit and sends live pushes through the room. The theme studio shows the layout the target
// player's phone was last given. Still to come with the layout studio: LayoutCatalogCubit (a factory)
// and the /layout-studio page; until then the route's plain page carries the "Theme and Shell" button.
void registerLayoutModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  const ShellEnvironment env = environment.completed();
  registry.registerLazySingleton<LayoutRepository>([] { return std::make_shared<LayoutRepository>(); });
  registry.registerLazySingleton<LayoutEditorCubit>([&registry, clock = env.clock] {
    LayoutEditorDeps deps;
    deps.repository = registry.get<LayoutRepository>();
    if (registry.isRegistered<SettingsCubit>()) {
      deps.settings = std::make_shared<SettingsCubitLayoutSettings>(registry.get<SettingsCubit>());
    }
    if (registry.isRegistered<PairingRoomCubit>()) {
      deps.push = [room = std::weak_ptr<PairingRoomCubit>(registry.get<PairingRoomCubit>())](
                      int player, const CockpitLayoutConfig& layout, const std::optional<std::string>& slug) {
        if (auto cubit = room.lock(); cubit && !cubit->isClosed()) cubit->pushCustomLayoutToPlayer(player, layout, slug);
      };
    }
    deps.store = StateStore::installed();
    deps.clock = clock;
    auto editor = std::make_shared<LayoutEditorCubit>(std::move(deps));
    editor->initialize();
    return editor;
  });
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
