#include "app/shell/bootstrap.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <exception>
#include <utility>

#include "app/core/cloud/supabase_client.h"
#include "app/core/desktop/desktop_services.h"
#include "app/core/di/service_registry.h"
#include "app/core/pairing/pairing_room_cubit.h"
#include "app/shell/app_root_view.h"
#include "app/shell/configure_dependencies.h"
#include "app/core/state/app_bloc_observer.h"
#include "app/core/storage/preferences.h"
#include "app/core/storage/state_store.h"
#include "app/core/theme/font_registry.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_dialog.h"
#include "app/core/views/kit_support.h"
#include "app/core/views/root_navigator.h"
#include "app/features/desktop/system_tray_service.h"
#include "app/features/window/window_cubit.h"
#include "core/src/cloud/crashlytics_service.h"
#include "core/src/layout/cockpit_layout_config.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/kestrune_core_asset_loader.h"
#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {

constexpr const char kWindowTitle[] = "Kestrune Desktop";
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 520;

struct Shell {
  std::vector<std::string> steps;
  std::shared_ptr<Preferences> preferences;
  std::unique_ptr<KestruneCoreAssetLoader> tables;
  std::unique_ptr<AppLocalization> localization;
  AppRootView* root = nullptr;
  guint signalSources[2] = {0, 0};
  // Stops the window's fallback show when start-up is undone before it fires.
  std::function<void()> cancelWindowFallback;
  guint teardown = 0;  // the pending shutdown, once asked for
};

Shell& shell() {
  static Shell value;
  return value;
}

void step(const char* name) { shell().steps.emplace_back(name); }

gboolean onTerminationSignal(gpointer) {
  quitApplication();
  return G_SOURCE_CONTINUE;
}

void installSignalHandlers() {
  Shell& s = shell();
  if (s.signalSources[0]) return;
  s.signalSources[0] = g_unix_signal_add(SIGTERM, onTerminationSignal, nullptr);
  s.signalSources[1] = g_unix_signal_add(SIGINT, onTerminationSignal, nullptr);
}

// The window's last resort when no window manager plugin answers: the container's own window,
// with the title and the frameless look it would have had.
void presentDirectly(GtkWidget* container) {
  GtkWidget* toplevel = container ? gtk_widget_get_toplevel(container) : nullptr;
  if (!GTK_IS_WINDOW(toplevel)) return;
  gtk_window_set_title(GTK_WINDOW(toplevel), kWindowTitle);
  gtk_window_set_decorated(GTK_WINDOW(toplevel), FALSE);
  gtk_window_present(GTK_WINDOW(toplevel));
}

// Shows and focuses the window through the plugin (directly when no plugin answers).
void showAndFocus(const std::shared_ptr<WindowManagerPlugin>& plugin, GtkWidget* container) {
  // The container while it lives; goes with the answer's callback, also when no answer ever comes.
  struct WeakContainer {
    GtkWidget* widget;
    explicit WeakContainer(GtkWidget* w) : widget(w) {
      if (widget) g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    }
    ~WeakContainer() {
      if (widget) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    }
    WeakContainer(const WeakContainer&) = delete;
    WeakContainer& operator=(const WeakContainer&) = delete;
  };
  auto weak = std::make_shared<WeakContainer>(container);
  plugin->show([weak](bool ok) {
    if (!ok) presentDirectly(weak->widget);
  });
  plugin->focus();
}

// Shapes the window from the saved window state (size, centred, maximised when it was, minimum
// size, task bar, title, no system title bar; a window the host already shows so keeps its size
// and state) and shows it once the plugin says it is ready, with its close button asking the
// application first. A window not ready within 600 ms is
// shown and focused anyway; the rest follows when the plugin answers.
void setUpWindow(GtkWidget* container) {
  constexpr guint kReadyFallbackMs = 600;
  ServiceRegistry& registry = getIt();
  std::shared_ptr<WindowManagerPlugin> plugin = registry.get<WindowManagerPlugin>();
  const WindowState state = registry.get<WindowCubit>()->state();
  WindowOptions options;
  options.width = state.windowWidth;
  options.height = state.windowHeight;
  options.center = true;
  options.minimumWidth = kMinimumWidth;
  options.minimumHeight = kMinimumHeight;
  options.skipTaskbar = false;
  options.title = kWindowTitle;
  options.titleBarHidden = true;
  options.windowButtonVisible = true;
  // The host normally shows the window in this state before the application starts; maximising
  // it here again would undo the user's unmaximising in the meantime.
  options.maximized = state.isMaximized;

  struct Pending {
    bool shown = false;
    guint timer = 0;
    std::shared_ptr<WindowManagerPlugin> plugin;
    GtkWidget* container = nullptr;
    ~Pending() {
      if (container) g_object_remove_weak_pointer(G_OBJECT(container), reinterpret_cast<gpointer*>(&container));
    }
    void show() {
      if (shown) return;
      shown = true;
      showAndFocus(plugin, container);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->plugin = plugin;
  pending->container = container;
  if (container) g_object_add_weak_pointer(G_OBJECT(container), reinterpret_cast<gpointer*>(&pending->container));
  pending->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kReadyFallbackMs,
      [](gpointer data) -> gboolean {
        auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
        p->timer = 0;
        if (!p->shown) {
          g_log(log_domain::kApp, G_LOG_LEVEL_MESSAGE, "The window was not ready within %u ms; showing it anyway",
                kReadyFallbackMs);
          p->show();
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Pending>(pending),
      // the timer's copy of the pending record goes with the timer
      [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
  shell().cancelWindowFallback = [weak = std::weak_ptr<Pending>(pending)] {
    if (auto p = weak.lock(); p && p->timer) g_source_remove(std::exchange(p->timer, 0));
  };

  plugin->waitUntilReadyToShow(options, [pending](bool ok) {
    if (pending->timer) {
      const guint timer = std::exchange(pending->timer, 0);
      g_source_remove(timer);
    }
    if (!ok) {
      g_log(log_domain::kApp, G_LOG_LEVEL_MESSAGE, "Window set-up fell back: the window manager plugin did not answer");
      pending->show();
      return;
    }
    pending->plugin->setPreventClose(true);
    pending->show();
  });
}

// The tray icon with its menu; its callbacks reach the router, the room and the window.
void setUpTray() {
  ServiceRegistry& registry = getIt();
  if (!registry.isRegistered<SystemTrayService>()) return;
  std::shared_ptr<WindowManagerPlugin> window = registry.get<WindowManagerPlugin>();
  SystemTrayCallbacks callbacks;
  callbacks.onOpenSettings = [] { RootNavigator::go("/settings"); };
  callbacks.onQuit = [] { quitApplication(); };
  callbacks.onRefreshQr = [] {
    if (getIt().isRegistered<PairingRoomCubit>()) getIt().get<PairingRoomCubit>()->rotateRoomQrCode();
  };
  callbacks.onShowWindow = [window] {
    window->show();
    window->focus();
  };
  registry.get<SystemTrayService>()->initialize(std::move(callbacks));
}

// The shutdown proper, in order: the dialog layer lets go of its grab and closes, the windows
// (and with them the root view and every page) are destroyed, what they wrote on the way out is
// flushed, and the application's run ends; the host then returns from main with status 0. A host
// without an application (a test's own window) has its main loop ended instead.
gboolean tearDown(gpointer) {
  shell().teardown = 0;
  if (CustomDialogHost* dialogs = RootNavigator::dialogs()) dialogs->close();
  GApplication* application = g_application_get_default();
  if (application && GTK_IS_APPLICATION(application)) {
    for (GList* w = gtk_application_get_windows(GTK_APPLICATION(application)); w;) {
      GList* next = w->next;
      gtk_widget_destroy(GTK_WIDGET(w->data));
      w = next;
    }
  }
  if (auto store = StateStore::installed()) store->flush();
  if (application) g_application_quit(application);
  else if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Flushes the persisted-state store and ends the application (SIGTERM, SIGINT, tray quit).
void shutDownApplication() {
  // Flushed at once: whatever happens next, the last change is on disk.
  if (auto store = StateStore::installed()) store->flush();
  Shell& s = shell();
  if (s.teardown) return;
  // Never from inside the handler that asked (a dialog's button, a key, the tray's menu): the
  // window goes from the main loop, with nothing of it on the stack. Never std::exit either:
  // that ran the destructors of static objects while the window and its dialogs still lived.
  s.teardown = g_idle_add_full(G_PRIORITY_HIGH, tearDown, nullptr, nullptr);
}

}  // namespace

const std::vector<std::string>& startupSteps() { return shell().steps; }
void recordStartupStep(const char* name) { step(name); }
AppRootView* bootstrapRootView() { return shell().root; }

bool bootstrap(const BootstrapOptions& options) {
  Shell& s = shell();
  s.steps.clear();

  step("binding");
  installApplicationQuit(shutDownApplication);
  // First: a SIGTERM while the rest starts still saves what there is and ends with status 0.
  installSignalHandlers();
  Gtk::Main::init_gtkmm_internals();

  step("backend");
  if (options.backendBootstrap) options.backendBootstrap();

  step("stateStore");
  std::string error;
  std::shared_ptr<StateStore> store = StateStore::openDefault(&error, options.storeTimers);
  if (!store) {
    g_log(log_domain::kApp, G_LOG_LEVEL_CRITICAL, "Cannot open the persisted-state store: %s", error.c_str());
    return false;
  }
  StateStore::install(store);
  // Beside another window a sign-in made here lasts only while this window runs, like its other
  // changes; the kept session is shared with the other window.
  if (store->isBesideAnotherInstance()) {
    if (auto client = SupabaseClient::installed()) client->keepSignInsInMemory();
  }

  step("localization");
  s.preferences = Preferences::open(Preferences::defaultPath());
  // Beside another window: the user's language holds here, a language picked here is not saved.
  if (store->isBesideAnotherInstance()) s.preferences->keepChangesInMemory();
  s.tables = std::make_unique<KestruneCoreAssetLoader>(options.environment.assetsDir);
  s.localization = std::make_unique<AppLocalization>(
      *s.preferences, [tables = s.tables.get()](std::string_view locale) { return tables->load(locale); });
  s.localization->initialize();
  // Pango draws Han and Hangul with the forms of the chosen language, also after a switch.
  followLocalization(*s.localization);

  step("presets");
  const int presets = CockpitLayoutConfig::preloadPresets(options.environment.assetsDir);
  if (presets < 3) {
    g_log(log_domain::kApp, G_LOG_LEVEL_WARNING, "Only %d of the 3 built-in controller layouts could be read from %s",
          presets, options.environment.assetsDir.c_str());
  }

  step("observer");
  Bloc::setObserver(std::make_shared<AppBlocObserver>());

  step("registration");
  try {
    configureDependencies(getIt(), options.environment);
    // The settings screen switches the language through it; the shell keeps it for the whole run.
    getIt().registerSingleton<AppLocalization>(
        std::shared_ptr<AppLocalization>(s.localization.get(), [](AppLocalization*) {}));
  } catch (const std::exception& failure) {
    g_log(log_domain::kApp, G_LOG_LEVEL_CRITICAL, "Service registration failed: %s", failure.what());
    return false;
  }

  step("crash");
  getIt().get<CrashlyticsService>()->initialize();

  step("fonts");
  preloadFonts();

  step("rootView");
  ThemeController::instance().install();
  GtkWidget* toplevel = gtk_widget_get_toplevel(options.container);
  if (GTK_IS_WINDOW(toplevel)) {
    gtk_style_context_add_class(gtk_widget_get_style_context(toplevel), "kit-window");
    ThemeController::instance().trackWindow(*Glib::wrap(GTK_WINDOW(toplevel)));
    // A focused control is scrolled into view, in every page and dialog.
    keepFocusInView(*Glib::wrap(GTK_WINDOW(toplevel)));
  }
  auto* root = Gtk::make_managed<AppRootView>(getIt(), options.initialLocation);
  gtk_box_pack_start(GTK_BOX(options.container), GTK_WIDGET(root->gobj()), TRUE, TRUE, 0);
  s.root = root;
  g_signal_connect(root->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shell().root = nullptr; }),
                   nullptr);
  // A link the program was started with ("kestrune://…") goes to the router, which decides where it lands.
  if (getIt().isRegistered<DeepLinks>()) {
    getIt().get<DeepLinks>()->getInitialLink([](std::optional<std::string> link) {
      if (link) RootNavigator::go(*link);
    });
  }

  step("window");
  setUpWindow(options.container);
  step("tray");
  setUpTray();
  return true;
}

void resetBootstrap() {
  Shell& s = shell();
  if (s.teardown) g_source_remove(std::exchange(s.teardown, 0));
  if (s.root) gtk_widget_destroy(GTK_WIDGET(s.root->gobj()));
  s.root = nullptr;
  if (s.cancelWindowFallback) std::exchange(s.cancelWindowFallback, nullptr)();
  installApplicationQuit(nullptr);
  getIt().reset();
  SupabaseClient::install(nullptr);  // the next start brings up its own client, as a new process would
  StateStore::install(nullptr);  // flushes and unlocks it once nothing else holds it
  s.localization.reset();
  s.tables.reset();
  s.preferences.reset();
  s.steps.clear();
  // The style sheet outlives the shell in this process: the next start begins from the look a new
  // process has, not from the density or brightness this one was left at.
  ThemeController::instance().setTheme(AppTheme{});
}

}  // namespace kestrune
