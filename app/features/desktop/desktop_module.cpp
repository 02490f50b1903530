/*
 * Registers the factories for the desktop services. The first five capture the messenger pointer
 * from the shell environment and hand it to the object they make; the tray service is instead put
 * together from two plugins that its factory fetches from the registry.
 */
#include "app/core/bridge/native_bridge_service.h"
#include "app/core/desktop/desktop_services.h"
#include "app/core/di/app_lifecycle.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/features/desktop/system_tray_service.h"

namespace kestrune {

void registerDesktopModule(ServiceRegistry& registry, const ShellEnvironment& environment) {
  engine::BinaryMessenger* messenger = environment.messenger;
  registry.registerLazySingleton<SystemTrayPlugin>([messenger] { return std::make_shared<SystemTrayPlugin>(messenger); });
  registry.registerLazySingleton<UrlOpener>([messenger] { return std::make_shared<UrlOpener>(messenger); });
  registry.registerLazySingleton<FileChooser>([messenger] { return std::make_shared<FileChooser>(messenger); });
  registry.registerLazySingleton<ScreenInfoReader>([messenger] { return std::make_shared<ScreenInfoReader>(messenger); });
  registry.registerLazySingleton<DeepLinks>([messenger] { return std::make_shared<DeepLinks>(messenger); });
  // A tray service registered earlier is kept, so a replacement has to be registered before this
  // runs.
  if (!registry.isRegistered<SystemTrayService>()) {
    const std::string icon = environment.assetsDir + "/assets/icons/tray_icon.png";
    // The icon path is copied, but the registry is held by reference and must be alive whenever
    // this factory runs. WindowManagerPlugin is not registered here and must be available by then.
    registry.registerLazySingleton<SystemTrayService>([&registry, icon] {
      return std::make_shared<AppSystemTrayServiceImpl>(registry.get<SystemTrayPlugin>(),
                                                        registry.get<WindowManagerPlugin>(), icon, !isUiTestMode(),
                                                        [] { quitApplication(); });
    });
  }
}

}  // namespace kestrune
