#pragma once

#include <map>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/state/broadcast_stream.h"
#include "app/features/settings/settings_links.h"

namespace kestrune {

// The permission rows over what the host reports today: desktop input for accessibility and the
// room's own UDP ports for the firewall; the other three do not apply on this system, and there is
// no settings page to open.
class BridgePermissionLink final : public SettingsPermissionLink {
 public:
  explicit BridgePermissionLink(NativeBridgeService& bridge);

  // Asks the host for the current statuses (the rows update when it answers).
  void refresh();

  SettingsPermissionStatus statusOf(SettingsPermission permission) const override;
  bool isLoading() const override { return loading_ > 0; }
  void requestPermission(SettingsPermission permission) override;
  bool canOpenSettings() const override { return false; }
  void openSettings(SettingsPermission) override {}
  StreamSubscription listen(std::function<void()> onChange) override;

 private:
  void set(SettingsPermission permission, bool granted);

  NativeBridgeService& bridge_;
  std::map<SettingsPermission, SettingsPermissionStatus> statuses_;
  int loading_ = 0;
  BroadcastStream<int> changes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
