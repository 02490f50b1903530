// Desktop plugins register their channels through a registrar the engine hands out by name.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"

namespace kestrune::engine {

class PluginRegistrar {
 public:
  struct Store;  // plugin objects kept until the engine shuts down

  PluginRegistrar(std::string plugin_name, std::shared_ptr<BinaryMessenger> messenger,
                  GtkWidget* view, std::shared_ptr<Store> store);
  ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const std::string& plugin_name() const { return plugin_name_; }
  BinaryMessenger* messenger() const { return messenger_.get(); }
  const std::shared_ptr<BinaryMessenger>& shared_messenger() const { return messenger_; }
  // The engine's view; its top-level is the application window. Null when the view is gone.
  GtkWidget* view() const;
  // Keeps a plugin object alive until the engine shuts down, then releases it (in reverse
  // order of registration). Ignored after shutdown.
  void KeepAlive(std::shared_ptr<void> plugin);

 private:
  std::string plugin_name_;
  std::shared_ptr<BinaryMessenger> messenger_;
  GWeakRef view_;
  std::shared_ptr<Store> store_;
};

struct PluginRegistrar::Store {
  bool closed = false;
  std::vector<std::shared_ptr<void>> plugins;
  // Releases the plugins newest first and refuses new ones.
  void Close();
};

class PluginRegistry {
 public:
  virtual ~PluginRegistry();
  virtual std::shared_ptr<PluginRegistrar> GetRegistrarForPlugin(const std::string& plugin_name) = 0;
};

}  // namespace kestrune::engine
