#include "app/features/settings/settings_module.h"

#include <memory>

#include "app/core/di/service_registry.h"
#include "app/features/settings/settings_cubit.h"

namespace kestrune {

void SettingsModule::register_(ServiceRegistry& registry) {
  registry.registerLazySingleton<SettingsCubit>([] { return std::make_shared<SettingsCubit>(); });
}

}  // namespace kestrune
