#include "app/core/di/service_registry.h"

#include <algorithm>
#include <utility>

#include "app/core/util/type_name.h"

namespace kestrune {

ServiceRegistry::~ServiceRegistry() { reset(); }

void ServiceRegistry::add(const std::type_info& type, Lifetime lifetime, AnyFactory factory,
                          std::shared_ptr<void> instance) {
  const std::type_index key(type);
  if (entries_.count(key) != 0) {
    throw std::logic_error("ServiceRegistry: " + demangledTypeName(type) + " is already registered");
  }
  Entry entry;
  entry.lifetime = lifetime;
  entry.factory = std::move(factory);
  entry.typeName = demangledTypeName(type);
  if (instance) {
    entry.instance = std::move(instance);
    entry.createdOrder = ++creations_;
  }
  entries_.emplace(key, std::move(entry));
}

std::shared_ptr<void> ServiceRegistry::resolve(const std::type_info& type) {
  const std::type_index key(type);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    throw ServiceNotRegisteredError("ServiceRegistry: " + demangledTypeName(type) +
                                    " is not registered (check isRegistered first where it may be absent)");
  }
  Entry& entry = it->second;
  if (entry.instance) return entry.instance;
  if (entry.creating) {
    throw std::logic_error("ServiceRegistry: " + entry.typeName + " depends on itself through its factory");
  }

  // The factory may look up (and so create) other entries; references into an unordered_map stay
  // valid across insertions, but the entry is looked up again in case a factory reset the registry.
  AnyFactory factory = entry.factory;
  const bool keep = entry.lifetime == Lifetime::kLazySingleton;
  entry.creating = true;
  std::shared_ptr<void> created;
  try {
    created = factory();
  } catch (...) {
    auto again = entries_.find(key);
    if (again != entries_.end()) again->second.creating = false;
    throw;
  }
  auto again = entries_.find(key);
  if (again != entries_.end()) again->second.creating = false;
  if (!created) {
    throw std::logic_error("ServiceRegistry: the factory of " + demangledTypeName(type) + " returned nothing");
  }
  if (keep && again != entries_.end()) {
    again->second.instance = created;
    again->second.createdOrder = ++creations_;
  }
  return created;
}

void ServiceRegistry::reset() {
  std::vector<std::pair<uint64_t, std::shared_ptr<void>>> instances;
  for (auto& [key, entry] : entries_) {
    if (entry.instance) instances.emplace_back(entry.createdOrder, std::move(entry.instance));
  }
  entries_.clear();
  std::sort(instances.begin(), instances.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Newest first: a service created later may still use one created before it while it shuts down.
  for (auto& instance : instances) instance.second.reset();
}

ServiceRegistry& getIt() {
  // Never destroyed: services live until the process ends, and their destructors must not run
  // during static destruction after GLib has been torn down.
  static ServiceRegistry* registry = new ServiceRegistry();
  return *registry;
}

}  // namespace kestrune
