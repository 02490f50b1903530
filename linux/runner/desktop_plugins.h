// The desktop plugins the host registers with the engine, in registration order.
#pragma once

#include <memory>
#include <vector>

#include "engine/plugin_registry.h"

struct DesktopPlugin {
  const char* registrar_name;
  void (*register_with_registrar)(std::shared_ptr<kestrune::engine::PluginRegistrar> registrar);
};

// Deep links, file chooser, screen information, system tray, URL opener, window manager.
const std::vector<DesktopPlugin>& DesktopPlugins();
