/*
 * Finds the window around the engine's view, which the plugins use as dialog parent and to locate
 * the monitor.
 */
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

GtkWindow* HostWindow(const kestrune::engine::PluginRegistrar& registrar) {
  GtkWidget* view = registrar.view();
  if (!view) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  // For a widget that is in no window, GTK returns the topmost ancestor, possibly the widget
  // itself, hence the type check.
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

}  // namespace kestrune_plugins
