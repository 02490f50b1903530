/*
 * Holds the window's state, restores it from a saved record and keeps it in step with status
 * snapshots from the window use cases. Snapshots pass through one method that carries the density
 * over, while density changes start here and are also pushed to the active density. Requests such
 * as always-on-top go out to a use case and do not touch the state themselves.
 */
#include "app/features/window/window_cubit.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune {

namespace {

// A missing key gives the fallback, but a key with a value of another type, null included, throws.
double numberOr(const nlohmann::json& record, const char* key, double fallback) {
  auto it = record.find(key);
  if (it == record.end()) return fallback;
  if (!it->is_number()) throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

}  // namespace

WindowCubit::WindowCubit(WindowUseCases useCases)
    : HydratedCubit(WindowState{}, kRecordKey), useCases_(std::move(useCases)) {
  hydrate();
  // Restoring does not go through setUiDensity, so the restored density is made active here.
  setActiveDensity(state().uiDensity);
}

WindowCubit::~WindowCubit() { *alive_ = false; }

// The always-on-top flag is left out, so it is not part of the saved record.
nlohmann::json WindowCubit::recordOf(const WindowState& state) {
  return nlohmann::json{{"uiDensity", densityName(state.uiDensity)},
                        {"windowWidth", state.windowWidth},
                        {"windowHeight", state.windowHeight},
                        {"isMaximized", state.isMaximized}};
}

WindowState WindowCubit::stateOfRecord(const nlohmann::json& record) {
  if (!record.is_object()) throw std::invalid_argument("the window record is not an object");
  WindowState state;
  if (auto it = record.find("uiDensity"); it != record.end()) {
    if (!it->is_string()) throw std::invalid_argument("\"uiDensity\" is not a text");
    state.uiDensity = densityFromName(it->get<std::string>());
  }
  // A saved size outside the limits is pulled to the nearest one instead of rejecting the record.
  state.windowWidth = std::clamp(numberOr(record, "windowWidth", kDefaultWindowWidth), kMinimumWindowWidth,
                                 kMaximumWindowWidth);
  state.windowHeight = std::clamp(numberOr(record, "windowHeight", kDefaultWindowHeight), kMinimumWindowHeight,
                                  kMaximumWindowHeight);
  if (auto it = record.find("isMaximized"); it != record.end()) {
    if (!it->is_boolean()) throw std::invalid_argument("\"isMaximized\" is not a bool");
    state.isMaximized = it->get<bool>();
  }
  return state;
}

void WindowCubit::apply(const WindowStatusSnapshot& snapshot) {
  if (isClosed()) return;
  const WindowState& current = state();
  emit(WindowState::fromSnapshot(snapshot, current.uiDensity, current.windowWidth, current.windowHeight));
}

void WindowCubit::initialize(std::function<void()> done) {
  // Cancelling first keeps a second call from leaving two subscriptions that apply each snapshot
  // twice.
  status_.cancel();
  status_ = useCases_.watchStatus->call().listen([this](const WindowStatusSnapshot& snapshot) { apply(snapshot); });
  useCases_.initialize->call(
      {state().windowWidth, state().windowHeight}, [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const WindowStatusSnapshot& snapshot) {
        // The answer may come after the cubit is gone; the weak pointer lets it be dropped before
        // `this` is used.
        if (alive.expired()) return;
        apply(snapshot);
        if (done) done();
      });
}

void WindowCubit::setUiDensity(AppUiDensity density) {
  if (density == state().uiDensity) return;
  // Made active before the emit, so listeners that react to the new state already find the new
  // density in force.
  setActiveDensity(density);
  WindowState next = state();
  next.uiDensity = density;
  emit(next);
}

void WindowCubit::cycleUiDensity() {
  switch (state().uiDensity) {
    case AppUiDensity::compact: setUiDensity(AppUiDensity::comfortable); break;
    case AppUiDensity::comfortable: setUiDensity(AppUiDensity::handheld); break;
    case AppUiDensity::handheld: setUiDensity(AppUiDensity::compact); break;
  }
}

void WindowCubit::toggleAlwaysOnTop() { useCases_.setAlwaysOnTop->call(!state().isAlwaysOnTop); }

void WindowCubit::close() {
  status_.cancel();
  HydratedCubit::close();
}

}  // namespace kestrune
