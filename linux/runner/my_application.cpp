#include "linux/runner/my_application.h"

#include <memory>
#include <optional>
#include <string>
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
constexpr const char* kViewBackground = "#0D0F14";
// An application that never produces a frame would otherwise leave an invisible process.
constexpr guint kFirstFrameTimeoutMs = 3000;
const char* const kIconCandidates[] = {"data/ui_assets/assets/icons/app_icon.png", "kestrune.png"};

}  // namespace

struct _MyApplication {
  GtkApplication parent_instance;

  gchar** entrypoint_arguments;
  std::shared_ptr<void>* bridge;  // the Linux bridge, see host_bridge.h

  GtkWidget* window;  // weak
  guint first_frame_timeout;
  gboolean start_failed;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(MyApplication* self, KestruneEngineView* view) {
  if (self->first_frame_timeout) {
    g_source_remove(self->first_frame_timeout);
    self->first_frame_timeout = 0;
  }
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static gboolean first_frame_timeout_cb(gpointer data) {
  MyApplication* self = MY_APPLICATION(data);
  self->first_frame_timeout = 0;
  if (self->window && !gtk_widget_get_visible(self->window)) {
    g_log(G_LOG_DOMAIN_HOST, G_LOG_LEVEL_MESSAGE,
          "the application drew no first frame within %u ms; showing the window anyway",
          kFirstFrameTimeoutMs);
    gtk_widget_show(self->window);
  }
  return G_SOURCE_REMOVE;
}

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

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  if (self->window) {  // activation happens once per process; a repeat only raises the window
    gtk_window_present(GTK_WINDOW(self->window));
    return;
  }

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_decorated(window, FALSE);
  set_window_icon(window);
  gtk_window_set_default_size(window, kDefaultWidth, kDefaultHeight);
  gtk_widget_set_size_request(GTK_WIDGET(window), kMinimumWidth, kMinimumHeight);

  kestrune::engine::Project project = kestrune::engine::Project::ForRunningExecutable();
  std::vector<std::string> arguments;
  for (gchar** arg = self->entrypoint_arguments; arg && *arg; ++arg) arguments.emplace_back(*arg);
  project.set_entrypoint_arguments(std::move(arguments));
  KestruneEngineView* view = kestrune_engine_view_new(project);
  GdkRGBA background;
  gdk_rgba_parse(&background, kViewBackground);
  kestrune_engine_view_set_background_color(view, &background);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // the window is shown only once the application has something to show
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);

  // realizing the view starts the application; this precedes every plugin
  gtk_widget_realize(GTK_WIDGET(view));
  if (const char* error = kestrune_engine_view_get_error(view)) {
    g_printerr("kestrune_desktop: cannot load the application library %s: %s\n",
               project.app_library_path().c_str(), error);
    self->start_failed = TRUE;
    gtk_widget_destroy(GTK_WIDGET(window));
    return;
  }

  register_plugins(kestrune_engine_view_get_registry(view));

  kestrune::engine::Engine* engine = kestrune_engine_view_get_engine(view);
  *self->bridge = CreateHostBridge(engine->messenger());

  self->window = GTK_WIDGET(window);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&self->window));
  self->first_frame_timeout = g_timeout_add(kFirstFrameTimeoutMs, first_frame_timeout_cb, self);

  gtk_widget_grab_focus(GTK_WIDGET(view));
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

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  if (self->first_frame_timeout) {
    g_source_remove(self->first_frame_timeout);
    self->first_frame_timeout = 0;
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
