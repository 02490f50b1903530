#include "app/app_entry.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "app/core/cloud/kestrune_cloud_bootstrap.h"
#include "app/core/profile/profile_background_service.h"
#include "app/core/di/service_registry.h"
#include "app/features/window/window_start_look.h"
#include "app/shell/app_root_view.h"
#include "app/shell/bootstrap.h"
#include "engine/method_channel.h"

namespace kestrune::app {

namespace {

constexpr const char* kSplashChannel = "kestrune/splash";

struct AppRoot {
  std::vector<std::string> arguments;
  std::unique_ptr<engine::MethodChannel> splash;
  GtkWidget* container = nullptr;
  gulong first_draw_handler = 0;
};

AppRoot& Root() {
  static AppRoot root;
  return root;
}

// After the first frame the splash (if the host shows one) can go. The host may serve no such
// channel; the unhandled-channel answer is expected then and means nothing.
gboolean OnFirstDraw(GtkWidget* widget, cairo_t*, gpointer) {
  AppRoot& app = Root();
  g_signal_handler_disconnect(widget, app.first_draw_handler);
  app.first_draw_handler = 0;
  kestrune::recordStartupStep("splashHide");
  app.splash->InvokeMethod("hide", engine::EncodableValue(), [](const engine::MethodResult&) {});
  return FALSE;
}

// "--location /layout-studio" or "--location=/layout-studio": the in-app location the window opens
// on (the router's gates still apply). Only paths are taken; anything else keeps "/".
std::string StartLocation(const std::vector<std::string>& arguments) {
  std::string location = "/";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string value;
    if (arguments[i] == "--location" && i + 1 < arguments.size()) {
      value = arguments[++i];
    } else if (arguments[i].rfind("--location=", 0) == 0) {
      value = arguments[i].substr(11);
    }
    if (!value.empty() && value[0] == '/') location = value;
  }
  return location;
}

}  // namespace

const std::vector<std::string>& EntrypointArguments() { return Root().arguments; }

}  // namespace kestrune::app

extern "C" int kestrune_app_main(const KestruneEngineContext* context) {
  using kestrune::app::Root;
  if (!context || context->version != KESTRUNE_ENGINE_CONTEXT_VERSION) {
    g_log("kestrune-app", G_LOG_LEVEL_CRITICAL, "started by an engine of another version");
    return 1;
  }
  auto& app = Root();
  app.arguments.assign(context->argv, context->argv + context->argc);
  app.splash = std::make_unique<kestrune::engine::MethodChannel>(context->messenger,
                                                                 kestrune::app::kSplashChannel);
  app.container = context->container;

  kestrune::BootstrapOptions options;
  options.environment.messenger = context->messenger;
  options.environment.assetsDir = context->assets_dir ? context->assets_dir : "";
  options.container = context->container;
  options.initialLocation = kestrune::app::StartLocation(app.arguments);
  options.backendBootstrap = [] {
    kestrune::KestruneCloudBootstrap::Options cloud;
    // The first card-background list is fetched as soon as the backend is up.
    cloud.onBackendReady = [] { kestrune::ProfileBackgroundService::instance().ensureInitialized(); };
    kestrune::runCloudStartupAndWait(
        []() -> std::shared_ptr<kestrune::CrashlyticsService> {
          auto& registry = kestrune::getIt();
          return registry.isRegistered<kestrune::CrashlyticsService>() ? registry.get<kestrune::CrashlyticsService>()
                                                                       : nullptr;
        },
        std::move(cloud));
  };
  if (!kestrune::bootstrap(options)) return 1;

  app.first_draw_handler = g_signal_connect_after(GTK_WIDGET(kestrune::bootstrapRootView()->gobj()), "draw",
                                                  G_CALLBACK(kestrune::app::OnFirstDraw), nullptr);
  return 0;
}

extern "C" int kestrune_app_initial_window(KestruneInitialWindow* window) {
  if (!window || window->version != KESTRUNE_INITIAL_WINDOW_VERSION) return 1;
  try {
    const kestrune::WindowStartLook look = kestrune::readWindowStartLook();
    window->width = look.width;
    window->height = look.height;
    window->maximized = look.maximized ? 1 : 0;
    window->surface = look.surfaceRgb;
    return 0;
  } catch (...) {  // nothing may cross into the host; it keeps its defaults
    return 1;
  }
}
