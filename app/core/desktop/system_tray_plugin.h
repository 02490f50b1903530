#pragma once
// The application's half of the system tray plugin.

#include <functional>
#include <string>
#include <vector>

#include "app/core/desktop/plugin_channel.h"

namespace kestrune {

struct TrayMenuItem {
  std::string key;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool isSeparator = false;

  static TrayMenuItem separator() { return {"", "", false, true}; }
  bool operator==(const TrayMenuItem&) const = default;
};

class SystemTrayPlugin {
 public:
  // ok, or the error's text
  using Done = std::function<void(bool ok, const std::string& error)>;
  explicit SystemTrayPlugin(engine::BinaryMessenger* messenger);

  void setIcon(const std::string& path, Done done);
  void setContextMenu(const std::vector<TrayMenuItem>& items, Done done);
  void popUpContextMenu();
  // Reports the key of each clicked menu item.
  void setMenuItemListener(std::function<void(const std::string& key)> listener);

 private:
  PluginChannel channel_;
};

}  // namespace kestrune
