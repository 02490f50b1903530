#include "app/features/stream_deck/accessibility_permission_source.h"

namespace kestrune {

BridgeAccessibilityPermission::BridgeAccessibilityPermission(std::shared_ptr<NativeBridgeService> bridge)
    : bridge_(std::move(bridge)) {
  bridge_->hasDesktopInputPermission(applyAnswer());
}

BridgeAccessibilityPermission::~BridgeAccessibilityPermission() { *alive_ = false; }

void BridgeAccessibilityPermission::requestPermission() { bridge_->requestDesktopInputPermission(applyAnswer()); }

std::function<void(bool)> BridgeAccessibilityPermission::applyAnswer() {
  return [this, alive = std::weak_ptr<bool>(alive_)](bool granted) {
    if (auto flag = alive.lock(); !flag || !*flag) return;
    if (granted == granted_) return;
    granted_ = granted;
    changes_.add(granted);
  };
}

}  // namespace kestrune
