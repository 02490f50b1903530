/*
 * Sends the tray icon and menu to the host as plugin calls and turns menu clicks coming back on
 * the events channel into item keys. A key set in setContextMenu is what the listener later
 * receives, so keys should be distinct within a menu.
 */
#include "app/core/desktop/system_tray_plugin.h"

#include "engine/desktop_plugin_channels.h"

namespace kestrune {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// Turns a plugin reply into the ok and error pair of Done. A failure joins code and message:
// without a host the text is "no-host: No native host is running."; with no message it is the code
// alone.
std::function<void(const PluginChannel::Result&)> answer(SystemTrayPlugin::Done done) {
  return [done = std::move(done)](const PluginChannel::Result& r) {
    if (!done) return;
    done(r.success(), r.success() ? std::string() : r.code + (r.message ? ": " + *r.message : std::string()));
  };
}

}  // namespace

SystemTrayPlugin::SystemTrayPlugin(engine::BinaryMessenger* messenger)
    : channel_(messenger, engine::plugins::kSystemTrayChannel, engine::plugins::kSystemTrayEventsChannel) {}

void SystemTrayPlugin::setIcon(const std::string& path, Done done) { channel_.call("setIcon", path, answer(std::move(done))); }

void SystemTrayPlugin::setContextMenu(const std::vector<TrayMenuItem>& items, Done done) {
  EncodableList list;
  for (const TrayMenuItem& item : items) {
    list.emplace_back(EncodableMap{{"type", item.isSeparator ? "separator" : "normal"},
                                   {"key", item.key},
                                   {"label", item.label},
                                   {"enabled", item.enabled}});
  }
  channel_.call("setContextMenu", EncodableValue(std::move(list)), answer(std::move(done)));
}

void SystemTrayPlugin::popUpContextMenu() { channel_.call("popUpContextMenu"); }

void SystemTrayPlugin::setMenuItemListener(std::function<void(const std::string& key)> listener) {
  if (!listener) {
    channel_.setEventHandler(nullptr);
    return;
  }
  channel_.setEventHandler([listener = std::move(listener)](const std::string& event, const EncodableValue& arguments) {
    // Other events are ignored; a click without a key arrives as an empty string.
    if (event == "onTrayMenuItemClick") listener(engine::plugins::EntryOr<std::string>(arguments, "key", ""));
  });
}

}  // namespace kestrune
