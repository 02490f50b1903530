// Host half of the screen information: geometry, work area and scale of the monitor that holds
// the application window (the primary monitor while the window is not on screen).
#include <gtk/gtk.h>

#include <memory>

#include "engine/desktop_plugin_channels.h"
#include "engine/method_channel.h"
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

namespace {

using kestrune::engine::EncodableMap;
using kestrune::engine::EncodableValue;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;

// Tries the monitor under the window, then the primary one, then the first in the display's list.
// Null comes back only when there is no display or none of the three yields a monitor.
GdkMonitor* MonitorOf(GtkWindow* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  if (!display) return nullptr;
  // The GdkWindow exists only once the widget is realized; until then this is null and the primary
  // monitor is used.
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  // A display may have monitors without naming one as primary, so the first stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// GDK's rectangle fields are plain ints; they are widened to int64_t before they enter the
// message.
EncodableValue Rect(const GdkRectangle& r) {
  return EncodableValue(EncodableMap{{"x", static_cast<int64_t>(r.x)},
                                     {"y", static_cast<int64_t>(r.y)},
                                     {"width", static_cast<int64_t>(r.width)},
                                     {"height", static_cast<int64_t>(r.height)}});
}

class ScreenInfoPlugin {
 public:
  explicit ScreenInfoPlugin(Registrar registrar)
      : registrar_(std::move(registrar)), channel_(registrar_->messenger(), kestrune::engine::plugins::kScreenInfoChannel) {
    channel_.SetMethodCallHandler([this](const MethodCall& call, std::shared_ptr<MethodResultSink> result) {
      if (call.method != "getWindowScreen") {
        result->NotImplemented();
        return;
      }
      // Looked up anew on each call, so the answer follows a window that was moved to another
      // monitor.
      GdkMonitor* monitor = MonitorOf(HostWindow(*registrar_));
      if (!monitor) {
        result->Success();  // no screen at all: null
        return;
      }
      // GDK gives both rectangles in application pixels, not device pixels: a 3840 x 2160 monitor
      // at scale 2 comes out as 1920 x 1080, with scaleFactor 2 sent beside it.
      GdkRectangle geometry, workArea;
      gdk_monitor_get_geometry(monitor, &geometry);
      gdk_monitor_get_workarea(monitor, &workArea);
      // GDK returns null when it does not know the model; the name is then sent as an empty
      // string. The string belongs to the monitor and is not freed here.
      const char* model = gdk_monitor_get_model(monitor);
      result->Success(EncodableValue(EncodableMap{
          {"frame", Rect(geometry)},
          {"visibleFrame", Rect(workArea)},
          {"scaleFactor", static_cast<int64_t>(gdk_monitor_get_scale_factor(monitor))},
          {"name", model ? model : ""},
      }));
    });
  }
  // Removes the handler first, since it captures this.
  ~ScreenInfoPlugin() { channel_.SetMethodCallHandler(nullptr); }

 private:
  Registrar registrar_;
  MethodChannel channel_;
};

}  // namespace

void RegisterScreenInfoPlugin(Registrar registrar) { registrar->KeepAlive(std::make_shared<ScreenInfoPlugin>(registrar)); }

}  // namespace kestrune_plugins
