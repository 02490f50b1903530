/*
 * Passes the settings page's update calls straight to the shared updater holder, keeping no state
 * of its own, so the page and the update dialog see the same status.
 */
#pragma once

#include <memory>

#include "app/core/update/app_update_cubit.h"
#include "app/features/settings/settings_links.h"

namespace kestrune {

// The update group over the self-updater's holder; the update dialog opens on the window's dialog
// layer.
class AppUpdateCubitLink final : public SettingsUpdateLink {
 public:
  // The holder must not be null: the forwarding calls use it unchecked. Sharing ownership keeps it
  // alive as long as this link.
  explicit AppUpdateCubitLink(std::shared_ptr<AppUpdateCubit> updates) : updates_(std::move(updates)) {}

  AppUpdateState state() const override { return updates_->state(); }
  StreamSubscription listen(std::function<void(const AppUpdateState&)> onChange) override {
    return updates_->listen(std::move(onChange));
  }
  void setAutoInstallUpdates(bool value) override { updates_->setAutoInstallUpdates(value); }
  void checkForUpdates() override { updates_->checkForUpdates(); }
  void restartToApplyUpdate() override { updates_->restartToApplyUpdate(); }
  void showUpdateDialog() override;
  bool updatesItself() const override { return updates_->updatesItself(); }

 private:
  std::shared_ptr<AppUpdateCubit> updates_;
};

}  // namespace kestrune
