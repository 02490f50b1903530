#pragma once
// What the settings screen uses of holders that live elsewhere. Each is optional: the screen
// leaves out or disables what needs a missing one.

#include <functional>
#include <memory>
#include <string>

#include "app/core/state/stream_subscription.h"
#include "app/features/permissions/permission_state.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/settings/settings_ports.h"
#include "app/features/settings/settings_presenter.h"
#include "core/src/theme/app_ui_density.h"

namespace Gtk {
class Widget;
}

namespace kestrune {

class AppLocalization;

// The self-updater.
class SettingsUpdateLink {
 public:
  virtual ~SettingsUpdateLink() = default;
  virtual AppUpdateState state() const = 0;
  virtual StreamSubscription listen(std::function<void(const AppUpdateState&)> onChange) = 0;
  virtual void setAutoInstallUpdates(bool value) = 0;
  virtual void checkForUpdates() = 0;
  virtual void restartToApplyUpdate() = 0;
  virtual void showUpdateDialog() = 0;
  // False for a build that has nowhere to look for releases or no key to check them with.
  virtual bool updatesItself() const = 0;
};

// The operating-system permissions.
class SettingsPermissionLink {
 public:
  virtual ~SettingsPermissionLink() = default;
  virtual AppPermissionStatus statusOf(AppPermissionType permission) const = 0;
  virtual bool isLoading() const = 0;
  virtual void requestPermission(AppPermissionType permission) = 0;
  // Whether this system has a settings page to send the user to; without one there is no button.
  virtual bool canOpenSettings() const = 0;
  virtual void openSettings(AppPermissionType permission) = 0;
  virtual StreamSubscription listen(std::function<void()> onChange) = 0;
};

struct SettingsScreenDeps {
  std::shared_ptr<SettingsCubit> settings;  // required
  std::shared_ptr<SettingsRoomLink> room;
  AppLocalization* localization = nullptr;
  // The view's density, and the window state's setter (none: the density row changes nothing).
  std::function<AppUiDensity()> density;
  std::function<void(AppUiDensity)> setUiDensity;
  std::shared_ptr<SettingsUpdateLink> update;
  std::shared_ptr<SettingsPermissionLink> permissions;
  // Puts the first-run wizard back to its start (none: no onboarding holder).
  std::function<void()> resetOnboarding;
  // Goes to a route of the router ("/onboarding").
  std::function<void(const std::string&)> navigate;
  // Tells the shell which category is shown (its selection survives the page).
  std::function<void(SettingsCategory)> onCategorySelected;
  SettingsCategory initialCategory = SettingsCategory::networkDsu;
  // The shell's later choices of a category (its title bar's chips), which the page follows.
  std::function<StreamSubscription(std::function<void(SettingsCategory)>)> listenCategory;
  // The profile section and the sidebar's account button come from the account screens; none
  // leaves their place empty.
  std::function<Gtk::Widget*()> buildProfileSection;
  std::function<Gtk::Widget*()> buildAccountButton;
};

}  // namespace kestrune
