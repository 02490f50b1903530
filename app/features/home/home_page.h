#pragma once
// The console shell: the title bar with the host name and status chips, the navigation rail of
// the five tabs and the routed tab page beside it. The router keeps one HomePage while the user
// moves between the shell's routes and only hands it a new child.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/router/app_routes.h"
#include "app/core/second_screen/second_screen_cubit.h"
#include "app/core/update/app_update_cubit.h"
#include "app/core/views/console_chrome.h"
#include "app/core/views/window_chrome_host.h"
#include "app/features/home/cross_device_notifications.h"
#include "app/features/home/home_cubit.h"
#include "app/features/home/update_chip.h"

namespace kestrune {

struct HomePageServices {
  std::shared_ptr<HomeCubit> home;                   // required
  std::shared_ptr<PairingRoomCubit> room;            // required
  std::shared_ptr<SecondScreenCubit> secondScreen;   // none: no second-screen chip
  // The updater, looked up once the shell is on screen (it is made after the first page); none:
  // no update chip.
  std::function<std::shared_ptr<AppUpdateCubit>()> findUpdates;
  std::shared_ptr<PlayerAppearanceStore> appearance;
  std::shared_ptr<AccountSession> account;
  std::shared_ptr<WindowChromeHost> windowChrome;  // none: the active density, buttons do nothing
  std::function<void(const std::string&)> navigate;  // goes to a location
  std::function<void()> openSecondScreen;
  // The set-up of the virtual-gamepad device (the privilege prompt); empty: not offered.
  std::function<void()> setUpVirtualGamepads;
};

class CustomNavigationItem;

class HomePage : public Gtk::Box, public ConsoleShellFrame {
 public:
  explicit HomePage(HomePageServices services);
  ~HomePage() override;

  Gtk::Widget& frameWidget() override { return *this; }
  void showChild(Gtk::Widget& page, const RouteMatch& match) override;
  bool focusChosenItem() override;

  // The rail's tab choice: goes to the tab's route (also when it is the active one), then records it.
  void selectTab(ConsoleHubTab tab);

 private:
  void rebuildRail();
  void applyChips();
  void setChip(Gtk::Box& slot, std::string& key, std::optional<TelemetryChipOptions> options);

  HomePageServices services_;
  std::string location_ = "/";
  ConsoleHubTab highlighted_ = ConsoleHubTab::launchpad;
  Gtk::Label title_;
  Gtk::Label host_;
  Gtk::Box updateSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box secondScreenSlot_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box outputSlot_{Gtk::ORIENTATION_HORIZONTAL};
  std::string updateKey_, secondScreenKey_, outputKey_;
  HardwareHeaderBar* header_ = nullptr;
  Gtk::Box body_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box railSlot_{Gtk::ORIENTATION_VERTICAL};
  CustomNavigationItem* chosenItem_ = nullptr;  // the rail's item of the shown child
  Gtk::Box childSlot_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Widget* child_ = nullptr;
  CrossDeviceNotificationScope notifications_;
  std::shared_ptr<AppUpdateCubit> updates_;
  StreamSubscription homeChanges_, roomChanges_, secondScreenChanges_, updateChanges_;
  sigc::connection firstFrame_, themeChanged_, languageChanged_, windowChanged_;
  std::optional<AppUiDensity> railDensity_;
};

}  // namespace kestrune
