#include "app/core/di/modules/feature_modules.h"

namespace kestrune {

// Still to come with the layout studio: LayoutRepository, LayoutCatalogCubit (a factory), LayoutEditorCubit and the /layout-studio page.
void registerLayoutModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  (void)registry;
  (void)environment;
}

}  // namespace kestrune
