// A stand-in application library for the host start-up tests: it writes what it sees to the
// file named by KESTRUNE_STAND_IN_RECORD (the window as it finds it when it starts: shown, titled,
// its size and state on the screen, what its surface shows) and closes the window. Asked for the
// window as the user left it, it answers with KESTRUNE_STAND_IN_WINDOW ("width height maximized
// rrggbb"), or declines when that is not set.
#include <gtk/gtk.h>

#include <cstdio>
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
  g_idle_add(CloseWindow, window);
  if (!g_getenv("KESTRUNE_STAND_IN_EMPTY")) {
    GtkWidget* label = gtk_label_new("stand-in");
    gtk_container_add(GTK_CONTAINER(context->container), label);
    gtk_widget_show(label);
  }
  return 0;
}
