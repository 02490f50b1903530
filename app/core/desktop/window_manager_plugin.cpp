/*
 * Drives the native window through one plugin channel: commands go through simple(), which keeps
 * just success or failure, while the two queries decode the reply's value themselves. Window
 * events travel the other way, from the events channel to a single listener.
 */
#include "app/core/desktop/window_manager_plugin.h"

#include "engine/desktop_plugin_channels.h"

namespace kestrune {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::plugins::EntryOr;

WindowManagerPlugin::WindowManagerPlugin(engine::BinaryMessenger* messenger)
    : channel_(messenger, engine::plugins::kWindowManagerChannel, engine::plugins::kWindowManagerEventsChannel) {}

void WindowManagerPlugin::simple(const char* method, Done done, EncodableValue arguments) {
  // An empty Done is passed on as an empty function, which makes PluginChannel send the call
  // without a reply callback. The explicit type gives both branches of the conditional a common
  // type.
  channel_.call(method, std::move(arguments), done ? [done](const PluginChannel::Result& r) { done(r.success()); }
                                                   : std::function<void(const PluginChannel::Result&)>());
}

void WindowManagerPlugin::waitUntilReadyToShow(const WindowOptions& o, Done done) {
  simple("waitUntilReadyToShow", std::move(done),
         EncodableValue(EncodableMap{{"width", o.width},
                                     {"height", o.height},
                                     {"center", o.center},
                                     {"minimumWidth", static_cast<int64_t>(o.minimumWidth)},
                                     {"minimumHeight", static_cast<int64_t>(o.minimumHeight)},
                                     {"skipTaskbar", o.skipTaskbar},
                                     {"title", o.title},
                                     {"titleBarHidden", o.titleBarHidden},
                                     {"windowButtonVisible", o.windowButtonVisible},
                                     {"maximized", o.maximized}}));
}

void WindowManagerPlugin::getState(std::function<void(std::optional<WindowStatusSnapshot>)> done) {
  channel_.call("getState", {}, [done = std::move(done)](const PluginChannel::Result& r) {
    // nullopt means the state is unknown, which callers must keep apart from a window whose flags
    // are all false.
    if (!r.success() || !r.value.Is<EncodableMap>()) {
      done(std::nullopt);
      return;
    }
    const EncodableValue& v = r.value;
    WindowStatusSnapshot s;
    s.isMaximized = EntryOr<bool>(v, "isMaximized", false);
    s.isMinimized = EntryOr<bool>(v, "isMinimized", false);
    s.isFullScreen = EntryOr<bool>(v, "isFullScreen", false);
    s.isAlwaysOnTop = EntryOr<bool>(v, "isAlwaysOnTop", false);
    // Focus falls back to true, as in the snapshot's own default, while the other flags fall back
    // to false.
    s.isFocused = EntryOr<bool>(v, "isFocused", true);
    s.isPreventClose = EntryOr<bool>(v, "isPreventClose", false);
    // The fallback here is 0, not the struct's 1080 by 680, so a reply without a size does not
    // look like a window of default size.
    s.windowWidth = EntryOr<double>(v, "width", 0);
    s.windowHeight = EntryOr<double>(v, "height", 0);
    done(s);
  });
}

void WindowManagerPlugin::isMaximized(std::function<void(std::optional<bool>)> done) {
  channel_.call("isMaximized", {}, [done = std::move(done)](const PluginChannel::Result& r) {
    // A failed call or a value that is not a bool gives nullopt, so "not maximised" is reported
    // just when the host said so.
    const bool* value = r.success() ? r.value.GetIf<bool>() : nullptr;
    done(value ? std::optional<bool>(*value) : std::nullopt);
  });
}

void WindowManagerPlugin::setAlwaysOnTop(bool onTop, Done done) { simple("setAlwaysOnTop", std::move(done), onTop); }

void WindowManagerPlugin::setPreventClose(bool prevent, Done done) {
  simple("setPreventClose", std::move(done), prevent);
}

void WindowManagerPlugin::setListener(Listener listener) {
  if (!listener) {
    channel_.setEventHandler(nullptr);
    return;
  }
  // The event's arguments are dropped; a listener that needs the new size after "resize" has to
  // ask getState.
  channel_.setEventHandler(
      [listener = std::move(listener)](const std::string& event, const EncodableValue&) { listener(event); });
}

}  // namespace kestrune
