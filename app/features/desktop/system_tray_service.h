#pragma once
// The tray icon and its menu: whether pads are connected, and show, hide, QR refresh, settings and
// quit. Until the icon is shown every update does nothing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/desktop/system_tray_plugin.h"
#include "app/core/desktop/window_manager_plugin.h"

namespace kestrune {

struct SystemTrayCallbacks {
  std::function<void()> onOpenSettings;
  std::function<void()> onQuit;
  std::function<void()> onRefreshQr;
  std::function<void()> onShowWindow;
};

class SystemTrayService {
 public:
  virtual ~SystemTrayService() = default;
  // Once per process: shows the icon with its menu.
  virtual void initialize(SystemTrayCallbacks callbacks) = 0;
  // Rebuilds the menu when the count of connected pads differs from the one shown.
  virtual void updateConnectedPlayers(int count) = 0;
  virtual void onTrayMenuItemClick(const std::string& key) = 0;
  virtual bool isInitialized() const = 0;
};

class AppSystemTrayServiceImpl final : public SystemTrayService {
 public:
  // `exitProcess` ends the process with status 0 (quit without a quit callback).
  AppSystemTrayServiceImpl(std::shared_ptr<SystemTrayPlugin> tray, std::shared_ptr<WindowManagerPlugin> window,
                           std::string iconPath, std::function<void()> exitProcess);
  ~AppSystemTrayServiceImpl() override;

  void initialize(SystemTrayCallbacks callbacks) override;
  void updateConnectedPlayers(int count) override;
  void onTrayMenuItemClick(const std::string& key) override;
  bool isInitialized() const override { return initialized_; }

  // The menu for a count of connected pads, in its order.
  static std::vector<TrayMenuItem> menuFor(int connectedPads);

 private:
  void showAndFocus();

  std::shared_ptr<SystemTrayPlugin> tray_;
  std::shared_ptr<WindowManagerPlugin> window_;
  std::string iconPath_;
  std::function<void()> exitProcess_;
  SystemTrayCallbacks callbacks_;
  bool initializing_ = false;
  bool initialized_ = false;
  int shownCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
