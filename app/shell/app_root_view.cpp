#include "app/shell/app_root_view.h"

#include "core/src/common/ascii_number.h"
#include "app/core/bridge/native_bridge_cubit.h"
#include "app/core/di/app_lifecycle.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/core/second_screen/second_screen_cubit.h"
#include "app/core/services/snackbar_service.h"
#include "app/shell/bootstrap.h"
#include "app/core/state/loading_cubit.h"
#include "app/core/storage/state_store.h"
#include "app/core/telemetry_lab/dsu_telemetry_lab_service.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/app_icon.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/phrase_lines.h"
#include "core/src/theme/app_icons.h"
#include "app/core/views/root_navigator.h"
#include "app/features/auth/auth_cubit.h"
#include "app/features/desktop/platform_menu_bar_scope.h"
#include "app/features/desktop/system_tray_service.h"
#include "app/features/home/home_cubit.h"
#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/onboarding/onboarding_cubit.h"
#include "app/features/permissions/permission_cubit.h"
#include "app/features/settings/settings_room_follower.h"
#include "app/features/settings/settings_theme_follower.h"
#include "app/features/window/window_chrome_adapter.h"
#include "app/features/window/window_cubit.h"
#include "core/src/localization/app_strings.h"

namespace kestrune {

AppRootView::AppRootView(ServiceRegistry& registry, const std::string& initialLocation) {
  set_name("app-root");
  set_hexpand(true);
  set_vexpand(true);
  get_style_context()->add_class("kit-background");
  // Japanese and Korean lines end between words in every label, not only the headings.
  keepPhrasesWholeInEveryLabel();
  makeStartCalls(registry);

  std::shared_ptr<RouteTable> routes =
      registry.isRegistered<RouteTable>() ? registry.get<RouteTable>() : std::make_shared<RouteTable>();
  // The title bar of a page without a screen of its own works the window too.
  std::shared_ptr<WindowChromeHost> chrome;
  if (registry.isRegistered<WindowCubit>()) chrome = std::make_shared<WindowChromeAdapter>(registry.get<WindowCubit>());
  router_ = std::make_unique<AppRouter>(routes, initialLocation, std::move(chrome));
  column_.pack_start(wrapInShortcuts(registry, router_->widget()), Gtk::PACK_EXPAND_WIDGET);
  buildNoticeStrip();
  add(column_);

  add_overlay(loading_);
  set_overlay_pass_through(loading_, true);
  if (registry.isRegistered<SnackbarService>()) {
    snackbars_ = std::make_unique<CustomTopSnackbarHost>(*registry.get<SnackbarService>(), *this);
  }
  RootNavigator::attach(this, &dialogs_, [this](const std::string& location) { router_->go(location); });

  // The updater's holder comes last among the holders. Tests register their own environment.
  AppUpdateEnvironment updates;
  if (registry.isRegistered<AppUpdateEnvironment>()) updates = *registry.get<AppUpdateEnvironment>();
  if (!updates.quitApplication) updates.quitApplication = [] { quitApplication(); };
  appUpdate_ = std::make_shared<AppUpdateCubit>(std::move(updates));
  updatePrompter_ = std::make_unique<AppUpdatePrompter>(appUpdate_, [] { return RootNavigator::dialogs(); });
  appUpdate_->initialize();
  installAppUpdateSource([this] { return appUpdate_; });
  followHolders(registry);
  show_all();
}

AppRootView::~AppRootView() {
  installAppUpdateSource(nullptr);
  updatePrompter_.reset();
  appUpdate_->close();
  roomState_.cancel();
  windowState_.cancel();
  RootNavigator::detach(this);
  snackbars_.reset();
}

// The application-wide holders in their order, each looked up (which creates it) and given its start
// call without waiting for it: the bridge's first health check and the room come before the
// holders whose creation itself does work (the second screen's first window list, the adoption of
// an existing sign-in), so neither waits for the home page. The settings' colour theme and reduced
// motion apply from the settings holder on. The updater's holder is made by the view itself.
void AppRootView::makeStartCalls(ServiceRegistry& registry) {
  if (registry.isRegistered<LoadingCubit>()) registry.get<LoadingCubit>();
  if (registry.isRegistered<WindowCubit>()) {
    auto window = registry.get<WindowCubit>();
    window->initialize();
    // The saved density is the style sheet's from the start, before the settings' brightness is
    // applied on it and before any page is built (the sheet outlives a start of the shell).
    AppTheme theme = ThemeController::instance().theme();
    theme.density = window->state().uiDensity;
    ThemeController::instance().setTheme(theme);
  }
  if (registry.isRegistered<NativeBridgeCubit>()) registry.get<NativeBridgeCubit>()->initializeBridge();
  if (registry.isRegistered<PermissionCubit>()) registry.get<PermissionCubit>()->initialize();
  if (registry.isRegistered<PairingRoomCubit>()) registry.get<PairingRoomCubit>()->initializeRoom();
  if (registry.isRegistered<SecondScreenCubit>()) registry.get<SecondScreenCubit>();
  if (registry.isRegistered<OnboardingCubit>()) registry.get<OnboardingCubit>();
  if (registry.isRegistered<AuthCubit>()) registry.get<AuthCubit>();
  if (registry.isRegistered<SettingsCubit>()) {
    settingsTheme_ = std::make_unique<SettingsThemeFollower>(registry.get<SettingsCubit>());
    // What emulators and the virtual pads get follows the controller settings.
    if (registry.isRegistered<PairingRoomService>()) {
      settingsRoom_ = std::make_unique<SettingsRoomFollower>(registry.get<SettingsCubit>(), registry.get<PairingRoomService>());
    }
  }
  if (registry.isRegistered<HomeCubit>()) registry.get<HomeCubit>();
  if (registry.isRegistered<LayoutEditorCubit>()) registry.get<LayoutEditorCubit>()->initialize();
}

Gtk::Widget& AppRootView::wrapInShortcuts(ServiceRegistry& registry, Gtk::Widget& content) {
  MenuBarActions actions;
  actions.refreshQr = [&registry] {
    g_log("kestrune-app", G_LOG_LEVEL_DEBUG, "refreshing the pairing QR code");
    if (registry.isRegistered<PairingRoomCubit>()) registry.get<PairingRoomCubit>()->rotateRoomQrCode();
  };
  actions.closeWindow = [&registry] {
    if (registry.isRegistered<WindowCubit>()) registry.get<WindowCubit>()->closeWindow();
    else quitApplication();
  };
  actions.quitApp = [] { quitApplication(); };
  actions.navigate = [this](const std::string& location) { router_->go(location); };
  actions.toggleAlwaysOnTop = [&registry] {
    if (registry.isRegistered<WindowCubit>()) registry.get<WindowCubit>()->toggleAlwaysOnTop();
  };
  return *Gtk::make_managed<PlatformMenuBarScope>(content, std::move(actions));
}

// How long a density change takes to show: the new sheet and its listeners, then everything the
// change scheduled (page rebuilds wait for the loop), then the frame drawn after it.
void AppRootView::logDensityChange(gint64 start, gint64 restyled) {
  struct Timing {
    gint64 start, restyled, settled = 0;
    GdkFrameClock* clock = nullptr;
    gulong painted = 0;
  };
  GdkFrameClock* clock = get_frame_clock() ? get_frame_clock()->gobj() : nullptr;
  if (!clock) return;
  auto* timing = new Timing{start, restyled};
  // The clock may go with the window before the loop comes round: then the timing goes too.
  timing->clock = clock;
  g_object_add_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&timing->clock));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timing*>(data);
        if (!t->clock) {
          delete t;
          return G_SOURCE_REMOVE;
        }
        g_object_remove_weak_pointer(G_OBJECT(t->clock), reinterpret_cast<gpointer*>(&t->clock));
        t->settled = g_get_monotonic_time();
        // From here the handler owns the timing: it is freed when the handler goes, after the next
        // frame or with the clock if no frame comes any more.
        t->painted = g_signal_connect_data(
            t->clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
              auto* t = static_cast<Timing*>(data);
              g_log("kestrune-app", G_LOG_LEVEL_DEBUG,
                    "density change: sheet and listeners %s ms, settled %s ms, drawn %s ms",
                    ascii::fixed((t->restyled - t->start) / 1000.0, 1).c_str(),
                    ascii::fixed((t->settled - t->start) / 1000.0, 1).c_str(),
                    ascii::fixed((g_get_monotonic_time() - t->start) / 1000.0, 1).c_str());
              g_signal_handler_disconnect(clock, t->painted);
            }),
            t, +[](gpointer data, GClosure*) { delete static_cast<Timing*>(data); }, GConnectFlags(0));
        gdk_frame_clock_request_phase(t->clock, GDK_FRAME_CLOCK_PHASE_PAINT);
        return G_SOURCE_REMOVE;
      },
      timing, nullptr);
}

void AppRootView::buildNoticeStrip() {
  noticeStrip_.set_name("window_notice_strip");
  noticeStrip_.set_spacing(8);
  overrideWidgetCss(noticeStrip_, [](const AppColors& c) {
    return "background-color: " + c.surfaceRaised.css() + "; border-top: 2px solid " + c.yellow.css() +
           "; padding: 6px 14px;";
  });
  auto* icon = Gtk::make_managed<AppIcon>(MaterialIcons::g(0xE002), Len::r(16), AppColors::dark().yellow);
  icon->show();
  noticeStrip_.pack_start(*icon, Gtk::PACK_SHRINK);
  noticeText_.set_name("window_notice_text");
  noticeText_.set_xalign(0);
  noticeText_.set_line_wrap(true);
  noticeText_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  overrideWidgetCss(noticeText_, [](const AppColors& c) {
    return "color: " + c.textPrimary.css() + "; font-size: 12px; font-weight: 600;";
  });
  // The lines follow a language switch like every other text.
  followLanguage(noticeText_, [this] {
    std::string text;
    for (const std::string& line : presentWindowNotices(notices_)) text += (text.empty() ? "" : "\n") + line;
    return text;
  });
  noticeText_.show();
  noticeStrip_.pack_start(noticeText_, Gtk::PACK_EXPAND_WIDGET);
  // Shown only while it has something to say, whatever shows the window's widgets.
  noticeStrip_.set_no_show_all(true);
  column_.pack_end(noticeStrip_, Gtk::PACK_SHRINK);
}

void AppRootView::showNotices(const WindowNoticeFacts& facts) {
  notices_ = facts;
  const std::vector<std::string> lines = presentWindowNotices(facts);
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  if (noticeText_.get_text() != text) noticeText_.set_text(text);
  noticesShown_ = !lines.empty();
  if (noticeStrip_.get_visible() != noticesShown_) noticeStrip_.set_visible(noticesShown_);
}

void AppRootView::followHolders(ServiceRegistry& registry) {
  // What this window runs without: a settings store of its own beside another window, DSU ports
  // another program holds, a lab without a port.
  if (auto store = StateStore::installed()) {
    notices_.besideAnotherInstance = store->isBesideAnotherInstance();
    notices_.temporarySettings = store->isFallback();
  }
  std::shared_ptr<DsuTelemetryLabService> lab =
      registry.isRegistered<DsuTelemetryLabService>() ? registry.get<DsuTelemetryLabService>() : nullptr;
  showNotices(notices_);
  if (registry.isRegistered<PairingRoomCubit>()) {
    std::shared_ptr<SystemTrayService> tray =
        registry.isRegistered<SystemTrayService>() ? registry.get<SystemTrayService>() : nullptr;
    auto onRoom = [this, tray, lab](const PairingRoomState& room) {
      if (tray) tray->updateConnectedPlayers(room.connectedPlayerCount());
      WindowNoticeFacts facts = notices_;
      facts.blockedDsuPorts = room.blockedRelayPorts;
      facts.labNotStarted = lab && !lab->isBound();
      showNotices(facts);
      // A second instance cannot have the room port: say so instead of silently using another one.
      if (!portNoticeShown_ && room.isRoomSocketReady && room.payload.port != 0 && room.payload.port != room.roomPort) {
        portNoticeShown_ = true;
        showWarningSnackbar(AppStrings::desktopShellMenuRoomPortTakenMessage(room.payload.port),
                            AppStrings::desktopShellMenuRoomPortTakenTitle(room.roomPort));
      }
    };
    // The room may have started before the view listens: its current state counts too.
    auto room = registry.get<PairingRoomCubit>();
    roomState_ = room->listen(onRoom);
    onRoom(room->state());
  }
  if (registry.isRegistered<WindowCubit>()) {
    // Against the style sheet's own density: it is what the window shows.
    windowState_ = registry.get<WindowCubit>()->listen([this](const WindowState& window) {
      AppTheme theme = ThemeController::instance().theme();
      if (window.uiDensity == theme.density) return;
      theme.density = window.uiDensity;
      // The style sheet is generated again with the new lengths; the pages are measured anew.
      const gint64 start = g_get_monotonic_time();
      ThemeController::instance().setTheme(theme);
      const gint64 restyled = g_get_monotonic_time();
      queue_resize();
      logDensityChange(start, restyled);
    });
  }
}

}  // namespace kestrune
