// A window with a box standing in for the engine's view, and its messenger: what the host program
// hands the application's entry point.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_entry.h"
#include "app/shell/bootstrap.h"
#include "engine/engine_messenger.h"

namespace kestrune::entry_test {

struct FakeHost {
  FakeHost() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), container);
    gtk_widget_show(container);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  }
  // The application was given this host's messenger (its plugins keep channels on it): it goes first.
  ~FakeHost() {
    kestrune::resetBootstrap();
    gtk_widget_destroy(window);
  }

  KestruneEngineContext Context(const std::vector<const char*>& argv) {
    KestruneEngineContext context{};
    context.version = KESTRUNE_ENGINE_CONTEXT_VERSION;
    context.messenger = &messenger;
    context.argc = static_cast<int>(argv.size()) - 1;
    context.argv = argv.data();
    context.container = container;
    context.assets_dir = assets.c_str();
    return context;
  }

  std::string assets = std::string(std::getenv("KESTRUNE_BUNDLE_DIR") ? std::getenv("KESTRUNE_BUNDLE_DIR") : ".") +
                       "/data/ui_assets";
  kestrune::engine::EngineMessenger messenger;
  GtkWidget* window;
  GtkWidget* container;
};

}  // namespace kestrune::entry_test
