// The engine behind a view: the messenger, the plugin registry and the application it runs.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "engine/engine_context.h"
#include "engine/engine_messenger.h"
#include "engine/plugin_registry.h"
#include "engine/project.h"

namespace kestrune::engine {

class Engine : public PluginRegistry {
 public:
  // `view` is the widget the registrars hand to plugins; it may be null.
  Engine(Project project, GtkWidget* view);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loads the application library (once) without starting it. On failure returns false with
  // the loader's reason in *error.
  bool Load(std::string* error);
  // Asks the loaded application how its window looked when the user left it; false (and
  // `window` as given) when it is not loaded, does not say, or declines.
  bool InitialWindow(KestruneInitialWindow* window) const;
  // Loads the application library and runs its entry point with `container` to build into.
  // Once per engine. On failure returns false with the loader's reason in *error.
  bool Run(GtkWidget* container, std::string* error);
  bool running() const { return running_; }

  const std::shared_ptr<EngineMessenger>& messenger() const { return messenger_; }
  const Project& project() const { return project_; }

  std::shared_ptr<PluginRegistrar> GetRegistrarForPlugin(const std::string& plugin_name) override;

  // Releases the plugins, then shuts the messenger down. Idempotent.
  void Shutdown();

 private:
  Project project_;
  GtkWidget* view_;
  std::shared_ptr<EngineMessenger> messenger_;
  std::shared_ptr<PluginRegistrar::Store> plugins_;
  KestruneAppMainFunction entry_ = nullptr;
  KestruneAppInitialWindowFunction initial_window_ = nullptr;
  bool running_ = false;
};

}  // namespace kestrune::engine
