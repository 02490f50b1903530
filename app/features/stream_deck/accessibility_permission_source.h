#pragma once
// What the quick-deck editor needs of the accessibility permission (the right to inject global
// shortcuts and media keys): whether it stands, news when that flips, and a request. The editor
// depends on this interface only; the application answers it from its permission state holder.

#include <functional>
#include <memory>

#include "app/core/state/stream_subscription.h"
#include "app/features/permissions/permission_cubit.h"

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

// The accessibility entry of the application's permission state holder.
class PermissionCubitAccessibility final : public AccessibilityPermissionSource {
 public:
  explicit PermissionCubitAccessibility(std::shared_ptr<PermissionCubit> permissions)
      : permissions_(std::move(permissions)) {}

  bool isGranted() const override { return permissions_->state().isAccessibilityGranted(); }
  void requestPermission() override { permissions_->requestPermission(AppPermissionType::accessibility); }
  // Other permissions changing, or the loading flag, are no news here.
  StreamSubscription listen(std::function<void(bool granted)> onChange) override;

 private:
  std::shared_ptr<PermissionCubit> permissions_;
};

}  // namespace kestrune
