#pragma once
// The base of a use case: one operation over the service (or repository) it forwards to. Holders
// drive their services only through use cases, so a test can count or replace one operation.

#include <memory>
#include <utility>

namespace kestrune {

template <class Target>
class UseCaseOver {
 public:
  explicit UseCaseOver(std::shared_ptr<Target> target) : target_(std::move(target)) {}

 protected:
  std::shared_ptr<Target> target_;
};

}  // namespace kestrune
