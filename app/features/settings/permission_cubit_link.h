#pragma once

#include <memory>

#include "app/features/permissions/permission_cubit.h"
#include "app/features/settings/settings_links.h"

namespace kestrune {

// The permission rows over the permission holder. This system has no settings page to send the
// user to, so the rows offer no "Open Settings".
class PermissionCubitLink final : public SettingsPermissionLink {
 public:
  explicit PermissionCubitLink(std::shared_ptr<PermissionCubit> permissions) : permissions_(std::move(permissions)) {}

  AppPermissionStatus statusOf(AppPermissionType type) const override { return permissions_->state().statusOf(type); }
  bool isLoading() const override { return permissions_->state().isLoading; }
  void requestPermission(AppPermissionType type) override { permissions_->requestPermission(type); }
  bool canOpenSettings() const override { return false; }
  void openSettings(AppPermissionType type) override { permissions_->openSettings(type); }
  StreamSubscription listen(std::function<void()> onChange) override {
    return permissions_->listen([onChange = std::move(onChange)](const PermissionState&) { onChange(); });
  }

 private:
  std::shared_ptr<PermissionCubit> permissions_;
};

}  // namespace kestrune
