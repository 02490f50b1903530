// What the host halves of the desktop plugins share: their registration entry points and the
// way to the application window.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "engine/plugin_registry.h"

namespace kestrune_plugins {

using Registrar = std::shared_ptr<kestrune::engine::PluginRegistrar>;

// The window holding the engine's view, or null when the view is gone or not in a window yet.
GtkWindow* HostWindow(const kestrune::engine::PluginRegistrar& registrar);

// Registration entry points, one per plugin; each installs its channels on the registrar's
// messenger and keeps its plugin object alive through the registrar.
void RegisterDeepLinksPlugin(Registrar registrar);
void RegisterFileChooserPlugin(Registrar registrar);
void RegisterScreenInfoPlugin(Registrar registrar);
void RegisterSystemTrayPlugin(Registrar registrar);
void RegisterUrlOpenerPlugin(Registrar registrar);
void RegisterWindowManagerPlugin(Registrar registrar);

}  // namespace kestrune_plugins
