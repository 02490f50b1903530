/*
 * Turns the host's yes or no answers about desktop input and the room's UDP ports into permission
 * statuses, and tells listeners to read them again. Answers arrive through callbacks, which hold a
 * weak copy of alive_ and drop out once the link is gone.
 */
#include "app/features/settings/bridge_permission_link.h"

namespace kestrune {

BridgePermissionLink::BridgePermissionLink(NativeBridgeService& bridge) : bridge_(bridge) {}

void BridgePermissionLink::set(SettingsPermission permission, bool granted) {
  statuses_[permission] = granted ? SettingsPermissionStatus::granted : SettingsPermissionStatus::denied;
  changes_.add(0);
}

void BridgePermissionLink::refresh() {
  std::weak_ptr<bool> alive = alive_;
  bridge_.hasDesktopInputPermission([this, alive](bool granted) {
    if (!alive.expired()) set(SettingsPermission::accessibility, granted);
  });
  bridge_.isRoomUdpPortsAllowedInFirewall([this, alive](bool open) {
    if (!alive.expired()) set(SettingsPermission::firewallUdp, open);
  });
}

SettingsPermissionStatus BridgePermissionLink::statusOf(SettingsPermission permission) const {
  const auto it = statuses_.find(permission);
  // A permission the host has not answered for yet reads as not applicable, never as denied.
  return it == statuses_.end() ? SettingsPermissionStatus::notApplicable : it->second;
}

void BridgePermissionLink::requestPermission(SettingsPermission permission) {
  std::weak_ptr<bool> alive = alive_;
  auto finish = [this, alive, permission](bool granted) {
    if (alive.expired()) return;
    // Lowered before set() notifies, so listeners already see the request as finished. Two
    // overlapping requests count 2, 1, 0, and isLoading() stays true until the last answer.
    --loading_;
    set(permission, granted);
  };
  switch (permission) {
    case SettingsPermission::accessibility:
      ++loading_;
      changes_.add(0);
      bridge_.requestDesktopInputPermission(finish);
      break;
    case SettingsPermission::firewallUdp:
      // The ports the room really uses, not a fixed default.
      ++loading_;
      changes_.add(0);
      bridge_.ensureRoomUdpPortsAllowedInFirewall(finish);
      break;
    default:
      statuses_[permission] = SettingsPermissionStatus::notApplicable;
      changes_.add(0);
      break;
  }
}

StreamSubscription BridgePermissionLink::listen(std::function<void()> onChange) {
  return changes_.listen([onChange = std::move(onChange)](int) { onChange(); });
}

}  // namespace kestrune
