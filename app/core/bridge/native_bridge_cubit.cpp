/*
 * Keeps the screens' view of the driver and firewall current from two sources: events the service
 * pushes, and answers to calls made here. Both end in emit() with a changed copy of the state.
 * healthGeneration_ decides which health is newer when they overlap.
 */
#include "app/core/bridge/native_bridge_cubit.h"

namespace kestrune {

NativeBridgeState NativeBridgeState::withHealth(const app::NativeDriverHealth& health) const {
  // Starting from a copy keeps isFirewallAllowed and lastRumblePlayer, which a health report says
  // nothing about.
  NativeBridgeState next = *this;
  next.readiness = health.readiness;
  next.backendName = health.backendName;
  next.mountedControllerCount = health.mountedControllerCount;
  next.canInjectMouseAndKeyboard = health.canInjectMouseAndKeyboard;
  next.statusMessage = health.statusMessage;
  return next;
}

NativeBridgeCubit::NativeBridgeCubit(std::shared_ptr<NativeBridgeService> service,
                                     std::shared_ptr<CheckNativeDriverHealthUseCase> checkHealth,
                                     std::shared_ptr<SetupOrRepairNativeDriverUseCase> repair,
                                     std::shared_ptr<EnsureFirewallUdpPortUseCase> firewall)
    : Cubit(NativeBridgeState{}),
      service_(std::move(service)),
      checkHealth_(std::move(checkHealth)),
      repair_(std::move(repair)),
      firewall_(std::move(firewall)) {
  healthEvents_ = service_->driverHealthEvents().listen([this](const app::NativeDriverHealth& health) {
    applyHealth(health);
  });
  rumbleEvents_ = service_->rumbleEvents().listen([this](const app::NativeRumbleEvent& event) {
    if (isClosed()) return;
    NativeBridgeState next = state();
    next.lastRumblePlayer = event.playerNumber;
    emit(std::move(next));
  });
}

// alive_ is the sole owner of the flag, so pending callbacks, which hold weak pointers, find it
// expired once this object is gone.
NativeBridgeCubit::~NativeBridgeCubit() { *alive_ = false; }

void NativeBridgeCubit::applyHealth(const app::NativeDriverHealth& health) {
  if (isClosed()) return;
  ++healthGeneration_;
  emit(state().withHealth(health));
}

void NativeBridgeCubit::initializeBridge(std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  checkHealth_->call([this, alive, done = std::move(done)](app::NativeDriverHealth health) mutable {
    if (alive.expired()) return;
    // Taken when the health arrives. If it is 4 here and an event raises it to 5 during the
    // firewall call, the event's health stays.
    uint64_t generationAtRead = healthGeneration_;
    firewall_->call([this, alive, health = std::move(health), generationAtRead, done = std::move(done)](bool allowed) {
      if (alive.expired()) return;
      if (!isClosed()) {
        // A health event that arrived while the firewall was asked is newer than `health`.
        NativeBridgeState next = healthGeneration_ == generationAtRead ? state().withHealth(health) : state();
        next.isFirewallAllowed = allowed;
        // Publishing counts as applying a health, so an overlapping initializeBridge with an older
        // reading keeps this one.
        if (healthGeneration_ == generationAtRead) ++healthGeneration_;
        emit(std::move(next));
      }
      // Runs even if the cubit was closed meanwhile, but not once it is destroyed.
      if (done) done();
    });
  });
}

void NativeBridgeCubit::repairDriver(std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  repair_->call([this, alive, done = std::move(done)](app::NativeDriverHealth health) {
    if (alive.expired()) return;
    applyHealth(health);
    if (done) done();
  });
}

void NativeBridgeCubit::close() {
  // Subscriptions end first, so no event reaches a closed cubit.
  healthEvents_.cancel();
  rumbleEvents_.cancel();
  Cubit::close();
}

}  // namespace kestrune
