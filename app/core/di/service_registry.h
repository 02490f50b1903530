#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace kestrune {

// Thrown by a lookup of a type nobody registered. That is a programming error (a module forgot a
// registration, or code ran before registration without asking isRegistered first), so it is an
// exception that names the type rather than a value to check.
class ServiceNotRegisteredError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The process-wide registry of services, use cases and state holders, keyed by type. Objects are
// held as shared pointers and live until reset() or the end of the process. Main loop only.
//
//   getIt().registerLazySingleton<PairingRoomService>([] { return std::make_shared<PairingRoomService>(...); });
//   auto room = getIt().get<PairingRoomService>();
//
// A type may be registered under an interface: registerLazySingleton<AuthRepository>(... make_shared<SupabaseAuthRepository>).
// Registering a type twice throws std::logic_error; entries that may be registered by two modules
// check isRegistered() first.
class ServiceRegistry {
 public:
  template <class T>
  using Factory = std::function<std::shared_ptr<T>()>;

  ServiceRegistry() = default;
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // The first lookup calls `factory` and keeps the result; later lookups return the same object.
  // A factory that throws lets the error reach that lookup; the next lookup tries again.
  template <class T>
  void registerLazySingleton(Factory<T> factory) {
    add(typeid(T), Lifetime::kLazySingleton, erase(std::move(factory)), nullptr);
  }
  // Every lookup calls `factory` and returns a new object, which the registry does not keep.
  template <class T>
  void registerFactory(Factory<T> factory) {
    add(typeid(T), Lifetime::kFactory, erase(std::move(factory)), nullptr);
  }
  // Stores a ready object.
  template <class T>
  void registerSingleton(std::shared_ptr<T> instance) {
    if (!instance) throw std::invalid_argument("ServiceRegistry: registerSingleton needs an object");
    add(typeid(T), Lifetime::kSingleton, nullptr, std::static_pointer_cast<void>(std::move(instance)));
  }

  template <class T>
  bool isRegistered() const {
    return entries_.count(std::type_index(typeid(T))) != 0;
  }
  // True once a singleton exists for T (registered ready, or a lazy one that was looked up).
  template <class T>
  bool isCreated() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it != entries_.end() && it->second.instance != nullptr;
  }

  // The object registered for T. Throws ServiceNotRegisteredError when T is not registered, and
  // std::logic_error when T's factory (indirectly) looks up T itself.
  template <class T>
  std::shared_ptr<T> get() {
    return std::static_pointer_cast<T>(resolve(typeid(T)));
  }

  // Drops every entry, releasing singletons in the reverse order of their creation (newest first),
  // as the destructor does. resetBootstrap() undoes a start of the application with it.
  void reset();

 private:
  enum class Lifetime { kLazySingleton, kFactory, kSingleton };
  using AnyFactory = std::function<std::shared_ptr<void>()>;

  struct Entry {
    Lifetime lifetime = Lifetime::kLazySingleton;
    AnyFactory factory;
    std::shared_ptr<void> instance;
    std::string typeName;
    bool creating = false;
    uint64_t createdOrder = 0;
  };

  template <class T>
  static AnyFactory erase(Factory<T> factory) {
    if (!factory) throw std::invalid_argument("ServiceRegistry: a factory is required");
    return [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); };
  }

  void add(const std::type_info& type, Lifetime lifetime, AnyFactory factory, std::shared_ptr<void> instance);
  std::shared_ptr<void> resolve(const std::type_info& type);

  std::unordered_map<std::type_index, Entry> entries_;
  uint64_t creations_ = 0;
};

// The application's registry.
ServiceRegistry& getIt();

}  // namespace kestrune
