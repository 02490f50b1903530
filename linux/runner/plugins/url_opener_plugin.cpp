// Host half of the URL opener: hands web and mail addresses, and folders, to the desktop's default
// handler.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/src/desktop/desktop_links.h"
#include "engine/desktop_plugin_channels.h"
#include "engine/method_channel.h"
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

namespace {

using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;

// Both calls check their text argument, turn it into a URI and share one asynchronous launch. The
// handler captures nothing of the plugin, so a launch that finishes late touches no member of this
// object.
class UrlOpenerPlugin {
 public:
  explicit UrlOpenerPlugin(Registrar registrar)
      : registrar_(std::move(registrar)), channel_(registrar_->messenger(), kestrune::engine::plugins::kUrlOpenerChannel) {
    channel_.SetMethodCallHandler([](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
      const auto* text = call.arguments.GetIf<std::string>();
      std::string uri;
      if (call.method == "openUrl") {
        if (!text || !kestrune::isOpenableExternalUrl(*text)) {
          result->Error("unsupported-url", "Only http, https and mailto addresses are opened.");
          return;
        }
        uri = *text;
      } else if (call.method == "openFolder") {
        // Only a folder: a file's default program could run it.
        if (!text || !g_path_is_absolute(text->c_str()) || !g_file_test(text->c_str(), G_FILE_TEST_IS_DIR)) {
          result->Error("not-a-folder", "Only an existing folder is opened.");
          return;
        }
        g_autofree char* folderUri = g_filename_to_uri(text->c_str(), nullptr, nullptr);
        if (!folderUri) {
          result->Error("not-a-folder", "Only an existing folder is opened.");
          return;
        }
        uri = folderUri;
      } else {
        result->NotImplemented();
        return;
      }
      // The default handler may take a moment to start: the answer comes when it has.
      auto* pending = new std::shared_ptr<MethodResultSink>(std::move(result));
      g_app_info_launch_default_for_uri_async(
          uri.c_str(), nullptr, nullptr,
          [](GObject*, GAsyncResult* res, gpointer data) {
            // Takes back the heap copy made for this C callback, which can carry only a plain
            // pointer, so the sink is released on success and on failure alike.
            std::unique_ptr<std::shared_ptr<MethodResultSink>> sink(static_cast<std::shared_ptr<MethodResultSink>*>(data));
            g_autoptr(GError) error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(res, &error)) {
              (*sink)->Success(true);
            } else {
              (*sink)->Error("launch-failed", error ? error->message : "No program opens this address.");
            }
          },
          pending);
    });
  }
  ~UrlOpenerPlugin() { channel_.SetMethodCallHandler(nullptr); }

 private:
  // Declared before channel_ because members are built in this order and channel_ takes its
  // messenger from registrar_; the constructor's parameter has been moved from by then.
  Registrar registrar_;
  MethodChannel channel_;
};

}  // namespace

// Without a further owner the plugin would be destroyed at the end of this statement, and its
// destructor would clear the handler.
void RegisterUrlOpenerPlugin(Registrar registrar) { registrar->KeepAlive(std::make_shared<UrlOpenerPlugin>(registrar)); }

}  // namespace kestrune_plugins
