/*
 * Pairs a registrar name with the registering function for each plugin, in one table that callers
 * read by reference.
 */
#include "linux/runner/desktop_plugins.h"

#include "linux/runner/plugins/plugin_support.h"

const std::vector<DesktopPlugin>& DesktopPlugins() {
  // Built on the first call and kept from then on, so the returned reference stays valid between
  // calls.
  static const std::vector<DesktopPlugin> plugins = {
      {"KestruneDeepLinksPlugin", kestrune_plugins::RegisterDeepLinksPlugin},
      {"KestruneFileChooserPlugin", kestrune_plugins::RegisterFileChooserPlugin},
      {"KestruneScreenInfoPlugin", kestrune_plugins::RegisterScreenInfoPlugin},
      {"KestruneSystemTrayPlugin", kestrune_plugins::RegisterSystemTrayPlugin},
      {"KestruneUrlOpenerPlugin", kestrune_plugins::RegisterUrlOpenerPlugin},
      {"KestruneWindowManagerPlugin", kestrune_plugins::RegisterWindowManagerPlugin},
  };
  return plugins;
}
