#include "app/core/di/modules/feature_modules.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/features/layout/layout_editor_cubit.h"

namespace kestrune {

// LayoutRepository and LayoutEditorCubit, one each for the whole run. The editor reads the stored
// layout and templates once, when it is first asked for; the room gets its live pushes.
// Still to come with the layout studio: LayoutCatalogCubit (a factory) and the /layout-studio page.
void registerLayoutModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  const ShellEnvironment env = environment.completed();
  registry.registerLazySingleton<LayoutRepository>([] { return std::make_shared<LayoutRepository>(); });
  registry.registerLazySingleton<LayoutEditorCubit>([&registry, clock = env.clock] {
    LayoutEditorDeps deps;
    deps.repository = registry.get<LayoutRepository>();
    if (registry.isRegistered<LayoutEditorSettings>()) deps.settings = registry.get<LayoutEditorSettings>();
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
}

}  // namespace kestrune
