// A stand-in application library for the host start-up tests: it writes what it sees to the
// file named by KESTRUNE_STAND_IN_RECORD and closes the window once it was shown.
#include <gtk/gtk.h>

#include <cstdio>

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

void OnWindowShown(GtkWidget* window, gpointer view) {
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
  Write("shown title=%s visible=%d first_frame=%d icon=%d\n",
        gtk_window_get_title(GTK_WINDOW(window)), gtk_widget_get_visible(window),
        kestrune_engine_view_has_first_frame(KESTRUNE_ENGINE_VIEW(view)),
        icon ? gdk_pixbuf_get_width(icon) : 0);
  g_idle_add(CloseWindow, window);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int kestrune_app_main(
    const KestruneEngineContext* context) {
  const char* path = g_getenv("KESTRUNE_STAND_IN_RECORD");
  record = path ? fopen(path, "w") : nullptr;
  Write("argc=%d\n", context->argc);
  for (int i = 0; i < context->argc; ++i) Write("arg=[%s]\n", context->argv[i]);
  GtkWidget* window = gtk_widget_get_toplevel(context->container);
  GtkWidget* view = gtk_widget_get_parent(context->container);
  Write("visible_at_start=%d\n", gtk_widget_get_visible(window));
  g_signal_connect_after(window, "show", G_CALLBACK(OnWindowShown), view);
  if (!g_getenv("KESTRUNE_STAND_IN_EMPTY")) {
    GtkWidget* label = gtk_label_new("stand-in");
    gtk_container_add(GTK_CONTAINER(context->container), label);
    gtk_widget_show(label);
  }
  return 0;
}
