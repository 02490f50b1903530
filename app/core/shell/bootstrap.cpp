/*
 * Brings the application up in a fixed order inside a container the host provides, and takes it
 * down again. Each stage records its name before it works, so the list shows how far a start came;
 * a store that cannot be opened or a failed registration ends it with false, while missing layouts
 * only log a warning. The root view pulls its services from the registry as it is constructed, so
 * registration has to come before it. One process-wide record holds what the stages build until a
 * reset releases it.
 */
#include "app/core/shell/bootstrap.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <exception>

#include "app/core/cloud/supabase_client.h"
#include "app/core/di/configure_dependencies.h"
#include "app/core/di/service_registry.h"
#include "app/core/shell/app_root_view.h"
#include "app/core/state/app_bloc_observer.h"
#include "app/core/storage/preferences.h"
#include "app/core/storage/state_store.h"
#include "app/core/theme/font_registry.h"
#include "app/core/theme/text_language.h"
#include "app/core/theme/theme_controller.h"
#include "core/src/cloud/crashlytics_service.h"
#include "core/src/layout/cockpit_layout_config.h"
#include "core/src/localization/app_localization.h"
#include "core/src/localization/kestrune_core_asset_loader.h"

namespace kestrune {

namespace {

constexpr const char kLogDomain[] = "kestrune-app";
constexpr const char kWindowTitle[] = "Kestrune Desktop";
constexpr int kDefaultWidth = 1080;
constexpr int kDefaultHeight = 680;
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 520;

// Members are destroyed in reverse order, so the localization goes before the tables and
// preferences it refers to. The root pointer does not own the view.
struct Shell {
  std::vector<std::string> steps;
  std::shared_ptr<Preferences> preferences;
  std::unique_ptr<KestruneCoreAssetLoader> tables;
  std::unique_ptr<AppLocalization> localization;
  AppRootView* root = nullptr;
  guint signalSources[2] = {0, 0};
};

Shell& shell() {
  static Shell value;
  return value;
}

void step(const char* name) { shell().steps.emplace_back(name); }

gboolean onTerminationSignal(gpointer) {
  quitApplication();
  // Keeps the source installed; removing it here would leave a stale id in signalSources, and
  // installSignalHandlers would then never add it again.
  return G_SOURCE_CONTINUE;
}

void installSignalHandlers() {
  Shell& s = shell();
  if (s.signalSources[0]) return;
  // GLib runs the callback from the main loop rather than inside the signal handler, so it may
  // flush the store and destroy widgets.
  s.signalSources[0] = g_unix_signal_add(SIGTERM, onTerminationSignal, nullptr);
  s.signalSources[1] = g_unix_signal_add(SIGINT, onTerminationSignal, nullptr);
}

void setUpWindow(GtkWidget* container) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(container);
  if (!GTK_IS_WINDOW(toplevel)) {
    g_log(kLogDomain, G_LOG_LEVEL_MESSAGE, "Window set-up fell back: the view has no window");
    return;
  }
  GtkWindow* window = GTK_WINDOW(toplevel);
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_decorated(window, FALSE);
  gtk_widget_set_size_request(toplevel, kMinimumWidth, kMinimumHeight);
  // A window already on screen keeps its present size and place.
  if (!gtk_widget_get_visible(toplevel)) {
    gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_skip_taskbar_hint(window, FALSE);
  // Show and focus now: the host would otherwise wait for the first frame, which needs a shown window.
  gtk_window_present(window);
}

}  // namespace

const std::vector<std::string>& startupSteps() { return shell().steps; }
void recordStartupStep(const char* name) { step(name); }
// Null before the view is built and again once it has been destroyed.
AppRootView* bootstrapRootView() { return shell().root; }

bool bootstrap(const BootstrapOptions& options) {
  Shell& s = shell();
  s.steps.clear();

  step("binding");
  // Sets up gtkmm's wrapper tables, which Glib::wrap needs below, without a Gtk::Main object.
  Gtk::Main::init_gtkmm_internals();

  step("backend");
  if (options.backendBootstrap) options.backendBootstrap();

  step("stateStore");
  std::string error;
  std::shared_ptr<StateStore> store = StateStore::openDefault(&error, options.storeTimers);
  if (!store) {
    g_log(kLogDomain, G_LOG_LEVEL_CRITICAL, "Cannot open the persisted-state store: %s", error.c_str());
    return false;
  }
  StateStore::install(store);

  step("localization");
  s.preferences = Preferences::open(Preferences::defaultPath());
  s.tables = std::make_unique<KestruneCoreAssetLoader>(options.environment.assetsDir);
  // The loader lambda holds a bare pointer to the tables, so they must outlive the localization.
  s.localization = std::make_unique<AppLocalization>(
      *s.preferences, [tables = s.tables.get()](std::string_view locale) { return tables->load(locale); });
  s.localization->initialize();
  // Pango draws Han and Hangul with the forms of the chosen language, also after a switch.
  followLocalization(*s.localization);

  step("presets");
  const int presets = CockpitLayoutConfig::preloadPresets(options.environment.assetsDir);
  if (presets < 3) {
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "Only %d of the 3 built-in controller layouts could be read from %s",
          presets, options.environment.assetsDir.c_str());
  }

  step("observer");
  // Installed ahead of registration so that errors raised while services are being built are at
  // least logged.
  Bloc::setObserver(std::make_shared<AppBlocObserver>());

  step("registration");
  try {
    configureDependencies(getIt(), options.environment);
  } catch (const std::exception& failure) {
    g_log(kLogDomain, G_LOG_LEVEL_CRITICAL, "Service registration failed: %s", failure.what());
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
  }
  // Managed: the container owns the view once it is packed, and destroying the container destroys
  // the view too.
  auto* root = Gtk::make_managed<AppRootView>(getIt(), options.initialLocation);
  gtk_box_pack_start(GTK_BOX(options.container), GTK_WIDGET(root->gobj()), TRUE, TRUE, 0);
  s.root = root;
  // Clears the pointer whichever way the view goes, by a closing window or by resetBootstrap, so
  // that it never dangles. The plus sign turns the lambda into the plain function pointer
  // G_CALLBACK can cast.
  g_signal_connect(root->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { shell().root = nullptr; }),
                   nullptr);
  installSignalHandlers();

  if (!options.uiTest) {
    step("window");
    setUpWindow(options.container);
    // The tray joins here once it exists.
  }
  return true;
}

void quitApplication() {
  // Flushed first, because the fallback at the end leaves the process without returning to the
  // host.
  if (auto store = StateStore::installed()) store->flush();
  if (GApplication* application = g_application_get_default()) {
    // Closing the windows ends the application's run; the host then returns from main.
    if (GTK_IS_APPLICATION(application)) {
      for (GList* w = gtk_application_get_windows(GTK_APPLICATION(application)); w;) {
        // Read before the destroy call, which takes the window out of this list and frees its
        // node.
        GList* next = w->next;
        gtk_widget_destroy(GTK_WIDGET(w->data));
        w = next;
      }
    }
    g_application_quit(application);
    return;
  }
  exit(0);
}

// Undoes a start so that another can run in the same process. The view goes first, while the
// services it uses are still registered. The signal sources stay, and the next start finds their
// ids and adds none.
void resetBootstrap() {
  Shell& s = shell();
  if (s.root) gtk_widget_destroy(GTK_WIDGET(s.root->gobj()));
  s.root = nullptr;
  getIt().reset();
  SupabaseClient::install(nullptr);  // the next start brings up its own client, as a new process would
  StateStore::install(nullptr);  // flushes and unlocks it once nothing else holds it
  // Released before the tables, whose raw pointer its loader keeps.
  s.localization.reset();
  s.tables.reset();
  s.preferences.reset();
  s.steps.clear();
}

}  // namespace kestrune
