// Host half of the deep links: the program's own link ("kestrune://…") it was started with, as
// the desktop hands it over from a .desktop file that handles the scheme.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/src/desktop/desktop_links.h"
#include "engine/desktop_plugin_channels.h"
#include "engine/method_channel.h"
#include "engine/view.h"
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

namespace {

using kestrune::engine::EncodableValue;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;

class DeepLinksPlugin {
 public:
  explicit DeepLinksPlugin(Registrar registrar)
      : registrar_(std::move(registrar)), channel_(registrar_->messenger(), kestrune::engine::plugins::kDeepLinksChannel) {
    if (GtkWidget* view = registrar_->view(); view && KESTRUNE_IS_ENGINE_VIEW(view)) {
      kestrune::engine::Engine* engine = kestrune_engine_view_get_engine(KESTRUNE_ENGINE_VIEW(view));
      initial_ = kestrune::firstDeepLink(engine->project().entrypoint_arguments());
    }
    channel_.SetMethodCallHandler([this](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
      if (call.method != "getInitialLink") {
        result->NotImplemented();
        return;
      }
      result->Success(initial_ ? EncodableValue(*initial_) : EncodableValue());
    });
  }
  ~DeepLinksPlugin() { channel_.SetMethodCallHandler(nullptr); }

 private:
  Registrar registrar_;
  MethodChannel channel_;
  std::optional<std::string> initial_;
};

}  // namespace

void RegisterDeepLinksPlugin(Registrar registrar) { registrar->KeepAlive(std::make_shared<DeepLinksPlugin>(registrar)); }

}  // namespace kestrune_plugins
