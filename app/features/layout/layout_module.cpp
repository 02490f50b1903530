#include "app/core/di/modules/feature_modules.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/router/app_routes.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/cockpit_theme/cockpit_theme_studio_dialog.h"
#include "app/features/layout/layout_catalog_cubit.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/layout/layout_studio_page.h"
#include "app/features/layout/settings_cubit_layout_settings.h"

namespace kestrune {
namespace {

// The theme studio opened without a layout shows the one being edited in the layout studio.
class EditorStudioLayoutSource final : public StudioLayoutSource {
 public:
  explicit EditorStudioLayoutSource(std::weak_ptr<LayoutEditorCubit> editor) : editor_(std::move(editor)) {}
  std::optional<CockpitLayoutConfig> currentLayout(int) const override {
    const auto editor = editor_.lock();
    if (!editor) return std::nullopt;
    return editor->state().workingConfig;
  }

 private:
  std::weak_ptr<LayoutEditorCubit> editor_;
};

}  // namespace

// LayoutRepository and LayoutEditorCubit, one each for the whole run. The editor reads the settings
// record and the stored templates once, when it is first asked for; it writes its layout to
// SettingsCubit and sends live pushes through the room.
// The "/layout-studio" route shows the studio page on that editor; its "Theme and Shell" button
// opens the theme studio for the target player with the working layout, which is also what the
// theme studio shows when it is opened from elsewhere without a layout.
// LayoutCatalogCubit is a factory: each lookup makes a holder of its own (the editor takes one).
void registerLayoutModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  const ShellEnvironment env = environment.completed();
  registry.registerLazySingleton<LayoutRepository>([] { return std::make_shared<LayoutRepository>(); });
  registry.registerFactory<LayoutCatalogCubit>(
      [&registry] { return std::make_shared<LayoutCatalogCubit>(registry.get<LayoutRepository>()); });
  registry.registerLazySingleton<LayoutEditorCubit>([&registry, clock = env.clock] {
    LayoutEditorDeps deps;
    deps.repository = registry.get<LayoutRepository>();
    deps.catalog = registry.get<LayoutCatalogCubit>();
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
      return std::make_shared<EditorStudioLayoutSource>(registry.get<LayoutEditorCubit>());
    });
  }
  if (!registry.isRegistered<RouteTable>()) return;
  registry.get<RouteTable>()->setPage(AppRouteId::layoutStudio, [&registry](const RouteMatch&) -> Gtk::Widget* {
    LayoutStudioDeps deps;
    deps.editor = registry.get<LayoutEditorCubit>();
    if (registry.isRegistered<PairingRoomCubit>()) deps.room = registry.get<PairingRoomCubit>();
    if (registry.isRegistered<AuthCubit>()) {
      deps.isAuthenticated = [auth = std::weak_ptr<AuthCubit>(registry.get<AuthCubit>())] {
        const auto cubit = auth.lock();
        return cubit && cubit->state().isAuthenticated;
      };
    }
    deps.openThemeStudio = [](int targetPlayer, const CockpitLayoutConfig& layout) {
      showCockpitThemeStudio(targetPlayer, layout);
    };
    return Gtk::make_managed<LayoutStudioPage>(std::move(deps));
  });
}

}  // namespace kestrune
