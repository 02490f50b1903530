// The host program's GTK application: one frameless window around the engine's view.
#pragma once

#include <gtk/gtk.h>

#define KESTRUNE_APPLICATION_ID "io.kestrune.desktop"

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// Sets the program name, prefers the X11 backend (before any display connection) and creates a
// non-unique application: every start is its own instance.
MyApplication* my_application_new();

// Whether the application library could not be started (the program then ends with status 1).
gboolean my_application_start_failed(MyApplication* self);
