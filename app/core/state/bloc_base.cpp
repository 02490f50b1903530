/*
 * Carries an error from a state holder to the one observer installed for the process, which starts
 * out as a no-op.
 */
#include "app/core/state/bloc_base.h"

#include <typeinfo>

#include "app/core/util/type_name.h"

namespace kestrune {
namespace {

std::shared_ptr<BlocObserver>& installedObserver() {
  // Allocated and never deleted, so a holder that reports an error during static destruction still
  // finds an observer.
  static auto* observer = new std::shared_ptr<BlocObserver>(std::make_shared<BlocObserver>());
  return *observer;
}

}  // namespace

void BlocObserver::onError(const BlocBase&, const std::string&, const std::string&) {}

void Bloc::setObserver(std::shared_ptr<BlocObserver> observer) {
  // Null restores the no-op observer, which lets onError call through the pointer unchecked.
  installedObserver() = observer ? std::move(observer) : std::make_shared<BlocObserver>();
}

std::shared_ptr<BlocObserver> Bloc::observer() { return installedObserver(); }

void BlocBase::addError(const std::string& error, const std::string& stackTrace) { onError(error, stackTrace); }

// The class is polymorphic, so typeid yields the derived holder's type.
std::string BlocBase::typeName() const { return shortTypeName(typeid(*this)); }

void BlocBase::onError(const std::string& error, const std::string& stackTrace) {
  // Held for the call: an observer that replaces itself while reporting stays alive until it returns.
  auto observer = Bloc::observer();
  observer->onError(*this, error, stackTrace);
}

}  // namespace kestrune
