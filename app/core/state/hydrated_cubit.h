#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/core/state/cubit.h"
#include "app/core/storage/state_store.h"

namespace kestrune {

// A state holder that keeps its state in the installed StateStore, as JSON under its class name
// (or the key given to the constructor). The derived class calls hydrate() at the end of its own
// constructor, once its members (and so fromJson) are ready:
//
//   class SettingsCubit : public HydratedCubit<DsuSettings> {
//    public:
//     SettingsCubit() : HydratedCubit(DsuSettings{}) { hydrate(); }
//    protected:
//     std::optional<DsuSettings> fromJson(const nlohmann::json& json) override;
//     nlohmann::json toJson(const DsuSettings& state) override;
//   };
//
// hydrate() restores the stored state (without publishing it) and writes the restored or initial
// state back at once; afterwards every emitted state is written. A missing store, an unreadable
// record, a record fromJson rejects (none or an exception) and a failed write all go to the error
// path (the global observer) and leave the state as it was.
template <class State>
class HydratedCubit : public Cubit<State> {
 public:
  explicit HydratedCubit(State initial, std::string storageKey = {})
      : Cubit<State>(std::move(initial)), storageKey_(std::move(storageKey)) {}

  // The key of this holder's record.
  std::string storageKey() const { return storageKey_.empty() ? this->typeName() : storageKey_; }

 protected:
  virtual std::optional<State> fromJson(const nlohmann::json& json) = 0;
  virtual nlohmann::json toJson(const State& state) = 0;

  void hydrate() {
    hydrated_ = true;
    auto store = StateStore::installed();
    if (!store) {
      this->addError("The persisted-state store is not set up; " + storageKey() + " starts from its initial state");
      return;
    }
    StateStore::ReadResult stored = store->read(storageKey());
    if (stored.error) {
      this->addError(*stored.error);
    } else if (stored.value) {
      try {
        if (auto restored = fromJson(*stored.value)) {
          this->replaceStateSilently(std::move(*restored));
        } else {
          this->addError("Stored state of " + storageKey() + " could not be decoded; using the initial state");
        }
      } catch (const std::exception& error) {
        this->addError("Stored state of " + storageKey() + " could not be decoded: " + error.what());
      }
    }
    persist(this->state());
  }

  void onChange(const State& previous, const State& current) override {
    Cubit<State>::onChange(previous, current);
    if (hydrated_) {
      persist(current);
    } else if (!warnedUnhydrated_) {
      warnedUnhydrated_ = true;
      g_log("kestrune-state", G_LOG_LEVEL_WARNING, "%s changed state before hydrate(); its changes are not saved",
            storageKey().c_str());
    }
  }

 private:
  void persist(const State& state) {
    auto store = StateStore::installed();
    if (!store) {
      this->addError("The persisted-state store is not set up; " + storageKey() + " is not saved");
      return;
    }
    nlohmann::json json;
    try {
      json = toJson(state);
    } catch (const std::exception& error) {
      this->addError("State of " + storageKey() + " could not be encoded: " + error.what());
      return;
    }
    store->write(storageKey(), std::move(json),
                 [this, alive = std::weak_ptr<bool>(alive_)](const std::optional<std::string>& error) {
                   if (error && !alive.expired()) this->addError("Saving " + storageKey() + " failed: " + *error);
                 });
  }

  std::string storageKey_;
  bool hydrated_ = false;
  bool warnedUnhydrated_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
