#include "linux/runner/my_application.h"

#include <glib-unix.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/project.h"
#include "engine/view.h"
#include "linux/runner/desktop_plugins.h"
#include "linux/runner/host_bridge.h"

#define G_LOG_DOMAIN_HOST "kestrune-host"

namespace {

constexpr const char* kWindowTitle = "Kestrune Desktop";
constexpr int kDefaultWidth = 1080;
constexpr int kDefaultHeight = 680;
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 520;
// The window's surface until the application paints its own, when the application does not say
// which theme the user chose: the dark theme's background (core/src/theme/app_colors.cpp).
constexpr unsigned int kDefaultSurface = 0x0B0D12;
// The largest window the application remembers; anything beyond is not a size it gave.
constexpr int kMaximumWidth = 7680;
constexpr int kMaximumHeight = 4320;
const char* const kIconCandidates[] = {"data/ui_assets/assets/icons/app_icon.png", "kestrune.png"};

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;

  gchar** entrypoint_arguments;
  std::shared_ptr<void>* bridge;  // the Linux bridge, see host_bridge.h

  GtkWidget* window;  // weak
  KestruneEngineView* view;  // weak; started once the window has shown its first frame
  gulong first_paint_handler;
  guint start_source;
  gboolean start_failed;
  gboolean app_starting;     // the application's entry point has been called: its handlers answer
  guint signal_sources[2];   // SIGTERM and SIGINT until then
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void set_window_icon(GtkWindow* window) {
  std::optional<std::string> executable = kestrune::engine::Project::RunningExecutable();
  if (!executable) return;
  gchar* dir = g_path_get_dirname(executable->c_str());
  for (const char* candidate : kIconCandidates) {
    gchar* path = g_build_filename(dir, candidate, nullptr);
    bool exists = g_file_test(path, G_FILE_TEST_EXISTS);
    if (exists) {
      gtk_window_set_default_icon_from_file(path, nullptr);
      gtk_window_set_icon_from_file(window, path, nullptr);
    }
    g_free(path);
    if (exists) break;
  }
  g_free(dir);
}

static void register_plugins(kestrune::engine::PluginRegistry* registry) {
  std::vector<std::shared_ptr<kestrune::engine::PluginRegistrar>> registrars;
  for (const DesktopPlugin& plugin : DesktopPlugins()) {
    registrars.push_back(registry->GetRegistrarForPlugin(plugin.registrar_name));
    plugin.register_with_registrar(registrars.back());
  }
  // the registrars are released once all plugins are registered
}

// Starts the application in the shown window: showing the view realizes it, which runs the
// application's entry point and builds its screens, then the plugins and the bridge follow.
static gboolean start_application_cb(gpointer data) {
  MyApplication* self = MY_APPLICATION(data);
  self->start_source = 0;
  self->app_starting = TRUE;
  if (!self->window || !self->view) return G_SOURCE_REMOVE;
  KestruneEngineView* view = self->view;
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(view));
  if (const char* error = kestrune_engine_view_get_error(view)) {
    kestrune::engine::Project project = kestrune::engine::Project::ForRunningExecutable();
    g_printerr("kestrune_desktop: cannot load the application library %s: %s\n",
               project.app_library_path().c_str(), error);
    self->start_failed = TRUE;
    gtk_widget_destroy(self->window);
    return G_SOURCE_REMOVE;
  }

  register_plugins(kestrune_engine_view_get_registry(view));

  kestrune::engine::Engine* engine = kestrune_engine_view_get_engine(view);
  *self->bridge = CreateHostBridge(engine->messenger());

  gtk_widget_grab_focus(GTK_WIDGET(view));
  return G_SOURCE_REMOVE;
}

// The window's first frame is on the screen: the application starts once the loop is free.
static void first_paint_cb(GdkFrameClock* clock, MyApplication* self) {
  g_signal_handler_disconnect(clock, self->first_paint_handler);
  self->first_paint_handler = 0;
  if (!self->start_source) self->start_source = g_idle_add(start_application_cb, self);
}

// The window's own surface while it waits for the application (the toolkit's theme would paint it
// near-white); the application's style sheet, at a higher priority, takes over.
static void paint_window_surface(GtkWidget* window, const GdkRGBA& colour) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gchar* text = gdk_rgba_to_string(&colour);
  gchar* css = g_strdup_printf("window { background-color: %s; }", text);
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  g_free(css);
  g_free(text);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_SETTINGS);
  g_object_unref(provider);
}

// What the loaded application says of the window as the user left it, within the limits a window
// of this program has; the defaults (1080 x 680, not maximised, dark) when it says nothing.
static KestruneInitialWindow saved_window_look(kestrune::engine::Engine* engine) {
  KestruneInitialWindow window{KESTRUNE_INITIAL_WINDOW_VERSION, kDefaultWidth, kDefaultHeight, 0, kDefaultSurface};
  if (!engine->InitialWindow(&window)) return window;  // left as given
  window.width = CLAMP(window.width, kMinimumWidth, kMaximumWidth);
  window.height = CLAMP(window.height, kMinimumHeight, kMaximumHeight);
  window.maximized = window.maximized ? 1 : 0;
  window.surface &= 0xFFFFFFu;
  return window;
}

// SIGTERM or SIGINT before the application has started: nothing of it to save, the program ends
// as asked (with status 0, not killed by the signal). From its start on the application's own
// handlers, installed first thing, save its states and end it. A signal that came as it started
// was handed out to the handlers there were then, these alone: it is raised once more for the
// application's, and these go (a signal from then on is the application's).
static gboolean early_termination(MyApplication* self, int signum) {
  if (self->app_starting) {
    for (guint& source : self->signal_sources) {
      const guint id = std::exchange(source, 0);
      // this one goes by its answer; the other is removed here
      if (id && id != g_source_get_id(g_main_current_source())) g_source_remove(id);
    }
    raise(signum);
    return G_SOURCE_REMOVE;
  }
  if (self->window) gtk_widget_destroy(self->window);
  g_application_quit(G_APPLICATION(self));
  return G_SOURCE_CONTINUE;
}
static gboolean early_sigterm_cb(gpointer data) { return early_termination(MY_APPLICATION(data), SIGTERM); }
static gboolean early_sigint_cb(gpointer data) { return early_termination(MY_APPLICATION(data), SIGINT); }

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  if (self->window) {  // activation happens once per process; a repeat only raises the window
    gtk_window_present(GTK_WINDOW(self->window));
    return;
  }
  // Before anything shows: a signal in the first moments must not kill the program.
  if (!self->signal_sources[0]) {
    self->signal_sources[0] = g_unix_signal_add(SIGTERM, early_sigterm_cb, self);
    self->signal_sources[1] = g_unix_signal_add(SIGINT, early_sigint_cb, self);
  }

  kestrune::engine::Project project = kestrune::engine::Project::ForRunningExecutable();
  std::vector<std::string> arguments;
  for (gchar** arg = self->entrypoint_arguments; arg && *arg; ++arg) arguments.emplace_back(*arg);
  project.set_entrypoint_arguments(std::move(arguments));
  KestruneEngineView* view = kestrune_engine_view_new(project);
  g_object_ref_sink(view);
  kestrune::engine::Engine* engine = kestrune_engine_view_get_engine(view);

  // The library is loaded (not started) first: it tells how the user left the window, and a
  // library that cannot be loaded ends the program before any window shows.
  std::string reason;
  if (!engine->Load(&reason)) {
    g_printerr("kestrune_desktop: cannot load the application library %s: %s\n",
               project.app_library_path().c_str(), reason.c_str());
    self->start_failed = TRUE;
    g_object_unref(view);
    return;
  }
  const KestruneInitialWindow look = saved_window_look(engine);
  GdkRGBA surface{((look.surface >> 16) & 0xFF) / 255.0, ((look.surface >> 8) & 0xFF) / 255.0,
                  (look.surface & 0xFF) / 255.0, 1.0};

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_decorated(window, FALSE);
  set_window_icon(window);
  // The remembered normal size and state from the first map on: the window never shows (and so
  // never reports) a size the user did not give it.
  gtk_window_set_default_size(window, look.width, look.height);
  gtk_widget_set_size_request(GTK_WIDGET(window), kMinimumWidth, kMinimumHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (look.maximized) gtk_window_maximize(window);
  paint_window_surface(GTK_WIDGET(window), surface);

  kestrune_engine_view_set_background_color(view, &surface);
  // the view stays hidden (and the application unstarted) until the window has been shown
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_unref(view);

  self->window = GTK_WIDGET(window);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&self->window));
  self->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));

  // The window first, in its surface, then the application fills it: a start never waits for the
  // application's screens before anything is on the screen.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  if (clock) {
    self->first_paint_handler = g_signal_connect(clock, "after-paint", G_CALLBACK(first_paint_cb), self);
  } else {
    self->start_source = g_idle_add(start_application_cb, self);
  }
  gtk_widget_show(GTK_WIDGET(window));
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // everything after the program name belongs to the application; the host has no options
  g_strfreev(self->entrypoint_arguments);
  self->entrypoint_arguments = g_strdupv(*arguments && **arguments ? *arguments + 1 : *arguments);
  if (!self->entrypoint_arguments) self->entrypoint_arguments = g_new0(gchar*, 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = self->start_failed ? 1 : 0;
  return TRUE;
}

gboolean my_application_start_failed(MyApplication* self) { return self->start_failed; }

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  for (guint& source : self->signal_sources) {
    if (source) g_source_remove(std::exchange(source, 0));
  }
  if (self->start_source) {
    g_source_remove(self->start_source);
    self->start_source = 0;
  }
  GdkFrameClock* clock = self->window ? gtk_widget_get_frame_clock(self->window) : nullptr;
  if (self->first_paint_handler && clock) g_signal_handler_disconnect(clock, self->first_paint_handler);
  self->first_paint_handler = 0;
  if (self->view) {
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  if (self->window) {
    g_object_remove_weak_pointer(G_OBJECT(self->window), reinterpret_cast<gpointer*>(&self->window));
    self->window = nullptr;
  }
  if (self->bridge) {
    std::shared_ptr<void> bridge = std::move(*self->bridge);
    bridge.reset();  // the bridge's ordered shutdown runs here
  }
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_finalize(GObject* object) {
  delete MY_APPLICATION(object)->bridge;
  G_OBJECT_CLASS(my_application_parent_class)->finalize(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
  G_OBJECT_CLASS(klass)->finalize = my_application_finalize;
}

static void my_application_init(MyApplication* self) { self->bridge = new std::shared_ptr<void>(); }

MyApplication* my_application_new() {
  g_set_prgname(KESTRUNE_APPLICATION_ID);
  // X11 first (the bridge's capture and stylus need it); another backend only without X11
  gdk_set_allowed_backends("x11,*");
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     KESTRUNE_APPLICATION_ID, "flags", G_APPLICATION_NON_UNIQUE,
                                     nullptr));
}
