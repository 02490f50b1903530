#pragma once
// The base of a use case: one operation over the service (or repository) it forwards to. Holders
// drive their services only through use cases, so a test can count or replace one operation.

#include <memory>
#include <utility>

#include "app/core/di/service_registry.h"

namespace kestrune {

template <class T>
class UseCaseOver {
 public:
  using Target = T;
  explicit UseCaseOver(std::shared_ptr<T> target) : target_(std::move(target)) {}

 protected:
  std::shared_ptr<Target> target_;
};

// Registers `UseCase` as a lazy singleton over the registered `Target` it forwards to.
template <class UseCase, class Target = typename UseCase::Target>
void registerUseCase(ServiceRegistry& registry) {
  registry.registerLazySingleton<UseCase>([&registry] { return std::make_shared<UseCase>(registry.get<Target>()); });
}

}  // namespace kestrune
