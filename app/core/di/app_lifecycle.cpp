/*
 * Holds two replaceable callbacks, one to quit and one to find the updater, so features can reach
 * the shell without depending on it. Installing an empty function removes the callback.
 */
#include "app/core/di/app_lifecycle.h"

#include <utility>

#include "app/core/storage/state_store.h"

namespace kestrune {

namespace {

std::function<void()>& quitHandler() {
  static std::function<void()> handler;
  return handler;
}

std::function<std::shared_ptr<AppUpdateCubit>()>& updateSource() {
  static std::function<std::shared_ptr<AppUpdateCubit>()> source;
  return source;
}

}  // namespace

void quitApplication() {
  // An installed handler replaces the flush below, so it must write pending state itself.
  if (quitHandler()) {
    quitHandler()();
    return;
  }
  if (auto store = StateStore::installed()) store->flush();
}

void installApplicationQuit(std::function<void()> quit) { quitHandler() = std::move(quit); }

std::shared_ptr<AppUpdateCubit> currentAppUpdate() { return updateSource() ? updateSource()() : nullptr; }

void installAppUpdateSource(std::function<std::shared_ptr<AppUpdateCubit>()> source) {
  updateSource() = std::move(source);
}

}  // namespace kestrune
