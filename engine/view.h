// The engine's GTK widget: runs the application inside itself and reports its first frame.
#pragma once

#include <gtk/gtk.h>

#include "engine/engine.h"
#include "engine/project.h"

G_BEGIN_DECLS

#define KESTRUNE_TYPE_ENGINE_VIEW (kestrune_engine_view_get_type())
G_DECLARE_FINAL_TYPE(KestruneEngineView, kestrune_engine_view, KESTRUNE, ENGINE_VIEW, GtkBox)

G_END_DECLS

// A view for `project`. The application is loaded and started when the view is realized.
// Signal "first-frame" (no arguments): emitted once, after the application has put visible
// content into the view and the toolkit has laid it out and had its chance to draw.
KestruneEngineView* kestrune_engine_view_new(const kestrune::engine::Project& project);

kestrune::engine::Engine* kestrune_engine_view_get_engine(KestruneEngineView* view);
kestrune::engine::PluginRegistry* kestrune_engine_view_get_registry(KestruneEngineView* view);
// The box the application builds into.
GtkWidget* kestrune_engine_view_get_container(KestruneEngineView* view);

void kestrune_engine_view_set_background_color(KestruneEngineView* view, const GdkRGBA* color);
void kestrune_engine_view_get_background_color(KestruneEngineView* view, GdkRGBA* color);

// Why the application could not be started (the loader's reason), or null.
const char* kestrune_engine_view_get_error(KestruneEngineView* view);
gboolean kestrune_engine_view_has_first_frame(KestruneEngineView* view);
