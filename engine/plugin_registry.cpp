/*
 * Gives a plugin its messenger, a weak link to the view and a place to park its objects. KeepAlive
 * fills a store shared through a shared_ptr, and Close empties that store and shuts it for good.
 */
#include "engine/plugin_registry.h"

namespace kestrune::engine {

PluginRegistrar::PluginRegistrar(std::string plugin_name, std::shared_ptr<BinaryMessenger> messenger,
                                 GtkWidget* view, std::shared_ptr<Store> store)
    : plugin_name_(std::move(plugin_name)), messenger_(std::move(messenger)), store_(std::move(store)) {
  g_weak_ref_init(&view_, view);
}

PluginRegistrar::~PluginRegistrar() { g_weak_ref_clear(&view_); }

GtkWidget* PluginRegistrar::view() const {
  // g_weak_ref_get returns a new strong reference or null, hence the unref below.
  auto* object = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&view_)));
  if (!object) return nullptr;
  // the view is owned by its window; the registrar only looks
  g_object_unref(object);
  return GTK_WIDGET(object);
}

void PluginRegistrar::KeepAlive(std::shared_ptr<void> plugin) {
  if (store_ && !store_->closed) store_->plugins.push_back(std::move(plugin));
}

void PluginRegistrar::Store::Close() {
  // Set before the loop: a plugin destructor that calls KeepAlive is then refused instead of
  // refilling the list.
  closed = true;
  while (!plugins.empty()) {
    // Taken off the list first, so the destructor run by reset() sees a vector without its own
    // entry.
    std::shared_ptr<void> last = std::move(plugins.back());
    plugins.pop_back();
    last.reset();
  }
}

PluginRegistry::~PluginRegistry() = default;

}  // namespace kestrune::engine
