#include "linux/runner/desktop_plugins.h"

const std::vector<DesktopPlugin>& DesktopPlugins() {
  static const std::vector<DesktopPlugin> plugins = {
      // {"<deep links registrar>", deep_links_register_with_registrar},
      // {"<file chooser registrar>", file_chooser_register_with_registrar},
      // {"<screen information registrar>", screen_info_register_with_registrar},
      // {"<system tray registrar>", tray_register_with_registrar},
      // {"<URL opener registrar>", url_opener_register_with_registrar},
      // {"<window manager registrar>", window_manager_register_with_registrar},
  };
  return plugins;
}
