#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/state/cubit.h"

namespace kestrune {

// What the screens show of the virtual-gamepad driver and the firewall.
struct NativeBridgeState {
  app::NativeDriverReadiness readiness = app::NativeDriverReadiness::ready;
  std::string backendName = "SDL3 Virtual HID Bridge";
  int64_t mountedControllerCount = 0;
  bool canInjectMouseAndKeyboard = true;
  bool isFirewallAllowed = true;
  std::optional<std::string> statusMessage;
  std::optional<int64_t> lastRumblePlayer;

  // The state after a health report. A health without a status message clears the old message:
  // a stale error text must not sit beside a driver that is ready again.
  NativeBridgeState withHealth(const app::NativeDriverHealth& health) const;

  // Every state a holder produces is news (a repeated health report is published again), so two
  // states are equal only when they are the same object.
  bool operator==(const NativeBridgeState& other) const { return this == &other; }
};

class CheckNativeDriverHealthUseCase {
 public:
  explicit CheckNativeDriverHealthUseCase(std::shared_ptr<NativeBridgeService> service) : service_(std::move(service)) {}
  void call(NativeBridgeService::Done<app::NativeDriverHealth> done) { service_->getDriverHealth(std::move(done)); }

 private:
  std::shared_ptr<NativeBridgeService> service_;
};

class SetupOrRepairNativeDriverUseCase {
 public:
  explicit SetupOrRepairNativeDriverUseCase(std::shared_ptr<NativeBridgeService> service)
      : service_(std::move(service)) {}
  void call(NativeBridgeService::Done<app::NativeDriverHealth> done) {
    service_->setupOrRepairDriver(std::move(done));
  }

 private:
  std::shared_ptr<NativeBridgeService> service_;
};

// Opens the room's UDP ports (the room port and its relay ports, as the room last told the
// service) in the firewall, asking for privileges when needed.
class EnsureFirewallUdpPortUseCase {
 public:
  explicit EnsureFirewallUdpPortUseCase(std::shared_ptr<NativeBridgeService> service) : service_(std::move(service)) {}
  void call(NativeBridgeService::Done<bool> done) { service_->ensureRoomUdpPortsAllowedInFirewall(std::move(done)); }
  void call(int64_t port, NativeBridgeService::Done<bool> done) {
    service_->ensureUdpPortAllowedInFirewall(port, std::move(done));
  }

 private:
  std::shared_ptr<NativeBridgeService> service_;
};

class NativeBridgeCubit final : public Cubit<NativeBridgeState> {
 public:
  NativeBridgeCubit(std::shared_ptr<NativeBridgeService> service,
                    std::shared_ptr<CheckNativeDriverHealthUseCase> checkHealth,
                    std::shared_ptr<SetupOrRepairNativeDriverUseCase> repair,
                    std::shared_ptr<EnsureFirewallUdpPortUseCase> firewall);
  ~NativeBridgeCubit() override;

  // Reads the driver health, then makes sure the room's ports are open in the firewall, then
  // publishes both. A health report that arrives meanwhile is newer and wins over the one read here.
  void initializeBridge(std::function<void()> done = {});
  // Installs or repairs the driver and publishes the health it reports.
  void repairDriver(std::function<void()> done = {});

  void close() override;

 private:
  void applyHealth(const app::NativeDriverHealth& health);

  std::shared_ptr<NativeBridgeService> service_;
  std::shared_ptr<CheckNativeDriverHealthUseCase> checkHealth_;
  std::shared_ptr<SetupOrRepairNativeDriverUseCase> repair_;
  std::shared_ptr<EnsureFirewallUdpPortUseCase> firewall_;
  StreamSubscription healthEvents_;
  StreamSubscription rumbleEvents_;
  uint64_t healthGeneration_ = 0;  // raised by every health applied
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
