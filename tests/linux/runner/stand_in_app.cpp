// A stand-in application library for the host start-up tests: it writes what it sees to the
// file named by KESTRUNE_STAND_IN_RECORD (the window as it finds it when it starts: shown, titled,
// its size and state on the screen, what its surface shows) and closes the window. Asked for the
// window as the user left it, it answers with KESTRUNE_STAND_IN_WINDOW ("width height maximized
// rrggbb"), or declines when that is not set. With KESTRUNE_STAND_IN_SIGNAL_AT_START (a signal's
// number) that signal comes as it starts, before its own handler for it is there, as a signal sent
// the moment the window shows can; the window closes when its handler hears it.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine_context.h"
#include "engine/view.h"

namespace {

FILE* record = nullptr;

void Write(const char* format, ...) G_GNUC_PRINTF(1, 2);
void Write(const char* format, ...) {
  if (!record) return;
  va_list args;
  va_start(args, format);
  vfprintf(record, format, args);
  va_end(args);
  fflush(record);
}

gboolean CloseWindow(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

// The colour the window shows at its centre on the screen, as "#rrggbb" ("none" when unreadable).
std::string SurfaceColour(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !gtk_widget_get_mapped(window)) return "none";
  const int x = gdk_window_get_width(surface) / 2, y = gdk_window_get_height(surface) / 2;
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(surface, x, y, 1, 1);
  if (!pixel) return "none";
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  char text[8];
  g_snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
  g_object_unref(pixel);
  return text;
}

// `signum` is raised and handed out to the handlers there are (seen by a watch of its own, which
// GLib hands it to at the same time as to the others); then this application's own handler comes.
void ComesBeforeItsHandler(int signum, GtkWidget* window) {
  GMainContext* own = g_main_context_new();
  GSource* watch = g_unix_signal_source_new(signum);
  bool handed_out = false;
  g_source_set_callback(
      watch, [](gpointer seen) { *static_cast<bool*>(seen) = true; return gboolean{G_SOURCE_CONTINUE}; }, &handed_out,
      nullptr);
  g_source_attach(watch, own);
  raise(signum);
  while (!handed_out) g_main_context_iteration(own, TRUE);
  g_source_destroy(watch);
  g_source_unref(watch);
  g_main_context_unref(own);
  struct Heard {
    int signum;
    GtkWidget* window;
  };
  g_unix_signal_add_full(
      G_PRIORITY_DEFAULT, signum,
      [](gpointer data) {
        auto* heard = static_cast<Heard*>(data);
        Write("signal %d heard\n", heard->signum);
        gtk_widget_destroy(heard->window);
        return gboolean{G_SOURCE_REMOVE};
      },
      new Heard{signum, window}, [](gpointer data) { delete static_cast<Heard*>(data); });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kestrune_app_initial_window(KestruneInitialWindow* window) {
  const char* answer = g_getenv("KESTRUNE_STAND_IN_WINDOW");
  if (!answer || window->version != KESTRUNE_INITIAL_WINDOW_VERSION) return 1;
  return std::sscanf(answer, "%d %d %d %x", &window->width, &window->height, &window->maximized,
                     &window->surface) == 4
             ? 0
             : 1;
}

extern "C" __attribute__((visibility("default"))) int kestrune_app_main(
    const KestruneEngineContext* context) {
  const char* path = g_getenv("KESTRUNE_STAND_IN_RECORD");
  record = path ? fopen(path, "w") : nullptr;
  Write("argc=%d\n", context->argc);
  for (int i = 0; i < context->argc; ++i) Write("arg=[%s]\n", context->argv[i]);
  GtkWidget* window = gtk_widget_get_toplevel(context->container);
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
  GdkWindow* surface = gtk_widget_get_window(window);
  const bool maximized = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  Write("at start: title=%s visible=%d mapped=%d size=%dx%d maximized=%d surface=%s icon=%d\n",
        gtk_window_get_title(GTK_WINDOW(window)), gtk_widget_get_visible(window), gtk_widget_get_mapped(window),
        surface ? gdk_window_get_width(surface) : 0, surface ? gdk_window_get_height(surface) : 0, maximized,
        SurfaceColour(window).c_str(), icon ? gdk_pixbuf_get_width(icon) : 0);
  if (const char* at_start = g_getenv("KESTRUNE_STAND_IN_SIGNAL_AT_START")) {
    ComesBeforeItsHandler(std::atoi(at_start), window);
  } else {
    g_idle_add(CloseWindow, window);
  }
  if (!g_getenv("KESTRUNE_STAND_IN_EMPTY")) {
    GtkWidget* label = gtk_label_new("stand-in");
    gtk_container_add(GTK_CONTAINER(context->container), label);
    gtk_widget_show(label);
  }
  return 0;
}
