#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/core/di/service_registry.h"
#include "app/core/router/app_router.h"
#include "app/core/update/app_update_cubit.h"
#include "app/core/update/app_update_dialog.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/custom_loading.h"
#include "app/core/views/custom_top_snackbar_host.h"
#include "app/core/state/stream_subscription.h"
#include "app/shell/window_notices.h"

namespace kestrune {

class SettingsThemeFollower;
class SettingsRoomFollower;

// The root of the window: the routed pages, the loading layer, the toasts and the dialog layer,
// one overlay. Building it makes the start calls of the application-wide state holders (room,
// bridge, …) without waiting for them.
class AppRootView : public Gtk::Overlay {
 public:
  explicit AppRootView(ServiceRegistry& registry, const std::string& initialLocation = "/");
  ~AppRootView() override;

  CustomDialogHost& dialogs() { return dialogs_; }

 private:
  void makeStartCalls(ServiceRegistry& registry);
  // The tray's player count and the notice of a taken room port follow the room; the theme
  // follows the window's density.
  void followHolders(ServiceRegistry& registry);
  void logDensityChange(gint64 start, gint64 restyled);
  // The notice strip at the foot of the window: shown while it has something to say.
  void buildNoticeStrip();
  void showNotices(const WindowNoticeFacts& facts);
  Gtk::Widget& wrapInShortcuts(ServiceRegistry& registry, Gtk::Widget& content);

  std::unique_ptr<SettingsThemeFollower> settingsTheme_;
  std::unique_ptr<SettingsRoomFollower> settingsRoom_;
  std::unique_ptr<AppRouter> router_;
  CustomLoadingOverlay loading_;
  std::unique_ptr<CustomTopSnackbarHost> snackbars_;
  CustomDialogHost dialogs_{*this};
  std::shared_ptr<AppUpdateCubit> appUpdate_;
  std::unique_ptr<AppUpdatePrompter> updatePrompter_;
  StreamSubscription roomState_;
  StreamSubscription windowState_;
  bool portNoticeShown_ = false;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box noticeStrip_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label noticeText_;
  WindowNoticeFacts notices_;
  bool noticesShown_ = false;
};

}  // namespace kestrune
