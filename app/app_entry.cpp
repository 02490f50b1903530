#include "app/app_entry.h"

#include <memory>

#include "engine/method_channel.h"

namespace kestrune::app {

namespace {

constexpr const char* kSplashChannel = "kestrune/splash";

struct AppRoot {
  std::vector<std::string> arguments;
  std::unique_ptr<engine::MethodChannel> splash;
  GtkWidget* root = nullptr;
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
  app.splash->InvokeMethod("hide", engine::EncodableValue(), [](const engine::MethodResult&) {});
  return FALSE;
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

  app.root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(app.root, TRUE);
  gtk_widget_set_vexpand(app.root, TRUE);
  app.first_draw_handler =
      g_signal_connect_after(app.root, "draw", G_CALLBACK(kestrune::app::OnFirstDraw), nullptr);
  gtk_box_pack_start(GTK_BOX(context->container), app.root, TRUE, TRUE, 0);
  gtk_widget_show(app.root);
  return 0;
}
