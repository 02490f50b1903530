/*
 * Puts an icon with a menu in the desktop tray and turns a click on a menu item into a window
 * call, a callback or both. Setup is a chain of two steps answered through callbacks, the icon and
 * then the menu, and the service counts as initialized once both have succeeded. The two flags and
 * the shown count decide what a later call does: a second setup is refused while one runs or has
 * succeeded, and a count already shown is skipped.
 */
#include "app/features/desktop/system_tray_service.h"

#include <glib.h>

#include "core/src/localization/app_strings.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {
}

AppSystemTrayServiceImpl::AppSystemTrayServiceImpl(std::shared_ptr<SystemTrayPlugin> tray,
                                                   std::shared_ptr<WindowManagerPlugin> window, std::string iconPath,
                                                   std::function<void()> exitProcess)
    : tray_(std::move(tray)),
      window_(std::move(window)),
      iconPath_(std::move(iconPath)),
      exitProcess_(std::move(exitProcess)) {}

AppSystemTrayServiceImpl::~AppSystemTrayServiceImpl() {
  *alive_ = false;
  if (initializing_ || initialized_) tray_->setMenuItemListener(nullptr);
}

// The keys are the ones onTrayMenuItemClick compares with, so a key changed here must change there
// too; "header" and "status" have no branch there and do nothing.
std::vector<TrayMenuItem> AppSystemTrayServiceImpl::menuFor(int connectedPads) {
  return {
      {"header", AppStrings::appName(), false, false},
      {"status", connectedPads == 0 ? AppStrings::desktopTrayStatusIdle() : AppStrings::desktopTrayStatusActiveCount(connectedPads),
       false, false},
      TrayMenuItem::separator(),
      {"show_window", AppStrings::desktopMenuShowWindow(), true, false},
      {"hide_window", AppStrings::desktopMenuHideWindow(), true, false},
      {"refresh_qr", AppStrings::desktopMenuRefreshQr(), true, false},
      {"settings", AppStrings::desktopMenuSettings(), true, false},
      TrayMenuItem::separator(),
      {"quit", AppStrings::desktopMenuQuit(), true, false},
  };
}

void AppSystemTrayServiceImpl::initialize(SystemTrayCallbacks callbacks) {
  // After a failed step both flags are false again, so a later call may retry the whole setup.
  if (initializing_ || initialized_) return;
  initializing_ = true;
  callbacks_ = std::move(callbacks);
  tray_->setMenuItemListener([this](const std::string& key) { onTrayMenuItemClick(key); });
  auto fail = [](const std::string& error) {
    g_log(log_domain::kApp, G_LOG_LEVEL_MESSAGE, "[SystemTrayService] Tray icon initialization fallback: %s", error.c_str());
  };
  // An answer that comes after this object is gone finds the weak pointer expired and returns
  // before touching `this`.
  tray_->setIcon(iconPath_, [this, fail, alive = std::weak_ptr<bool>(alive_)](bool ok, const std::string& error) {
    if (alive.expired()) return;
    if (!ok) {
      initializing_ = false;
      fail(error);
      return;
    }
    // Matches the menu built for 0 pads next, so a later count of 0 builds no new one.
    shownCount_ = 0;
    tray_->setContextMenu(menuFor(0), [this, fail, alive](bool ok, const std::string& error) {
      if (alive.expired()) return;
      initializing_ = false;
      if (!ok) {
        fail(error);
        return;
      }
      initialized_ = true;
    });
  });
}

void AppSystemTrayServiceImpl::updateConnectedPlayers(int count) {
  if (!initialized_ || count == shownCount_) return;
  shownCount_ = count;
  // This callback captures nothing of the object, so it needs no check that it still lives.
  tray_->setContextMenu(menuFor(count), [](bool ok, const std::string& error) {
    if (!ok) g_log(log_domain::kApp, G_LOG_LEVEL_MESSAGE, "[SystemTrayService] Failed to update menu: %s", error.c_str());
  });
}

void AppSystemTrayServiceImpl::showAndFocus() {
  window_->show();
  window_->focus();
}

void AppSystemTrayServiceImpl::onTrayMenuItemClick(const std::string& key) {
  if (key == "show_window") {
    showAndFocus();
    if (callbacks_.onShowWindow) callbacks_.onShowWindow();
  } else if (key == "hide_window") {
    window_->hide();
  } else if (key == "refresh_qr") {
    if (callbacks_.onRefreshQr) callbacks_.onRefreshQr();
  } else if (key == "settings") {
    showAndFocus();
    if (callbacks_.onOpenSettings) callbacks_.onOpenSettings();
  } else if (key == "quit") {
    // The callback replaces the exit: with onQuit set, ending the process is left to it.
    if (callbacks_.onQuit) callbacks_.onQuit();
    else if (exitProcess_) exitProcess_();
  }
}

}  // namespace kestrune
