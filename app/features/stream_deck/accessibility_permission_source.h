#pragma once
// What the quick-deck editor needs of the accessibility permission (the right to inject global
// shortcuts and media keys): whether it stands, news when that flips, and a request. The editor
// depends on this interface only, so the source can be swapped for the application's permission
// state holder without touching the screen.

#include <functional>
#include <memory>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/state/broadcast_stream.h"

namespace kestrune {

class AccessibilityPermissionSource {
 public:
  virtual ~AccessibilityPermissionSource() = default;
  // True when granted, when the permission does not apply, and while nothing is known yet.
  virtual bool isGranted() const = 0;
  // Asks for the permission; listeners hear the outcome when it changes the answer.
  virtual void requestPermission() = 0;
  // `onChange` hears each later change of isGranted(), on the main loop.
  virtual StreamSubscription listen(std::function<void(bool granted)> onChange) = 0;
};

// The permission as the native host reports it: read once at creation, again after a request.
class BridgeAccessibilityPermission final : public AccessibilityPermissionSource {
 public:
  explicit BridgeAccessibilityPermission(std::shared_ptr<NativeBridgeService> bridge);
  ~BridgeAccessibilityPermission() override;

  bool isGranted() const override { return granted_; }
  void requestPermission() override;
  StreamSubscription listen(std::function<void(bool granted)> onChange) override {
    return changes_.listen(std::move(onChange));
  }

 private:
  std::function<void(bool)> applyAnswer();

  std::shared_ptr<NativeBridgeService> bridge_;
  bool granted_ = true;
  BroadcastStream<bool> changes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
