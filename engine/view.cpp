/*
 * Starts the application when the widget is realized and signals once when its content is up.
 * Realizing leads to StartApplication, which runs the engine against the inner box and watches
 * that box for added children. An added or shown child queues one low-priority idle step, and that
 * step emits "first-frame" if a visible child exists, or else ends and leaves it to the next add
 * or show. The engine must be set before the view is realized, as the constructor function does.
 * Dispose stops the watching and the engine; finalize frees the memory.
 */
#include "engine/view.h"

#include <memory>
#include <string>

struct _KestruneEngineView {
  GtkBox parent_instance;

  kestrune::engine::Engine* engine;
  GtkWidget* container;
  GdkRGBA background;
  // Set once a start has failed; a later realize then does not try again.
  std::string* error;
  gboolean first_frame;
  // Id of the queued idle step, 0 when none is queued.
  guint first_frame_source;
  gulong container_add_handler;
};

G_DEFINE_TYPE(KestruneEngineView, kestrune_engine_view, GTK_TYPE_BOX)

namespace {

enum { kSignalFirstFrame, kSignalCount };
guint signals[kSignalCount];

bool HasVisibleChild(GtkWidget* container) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  bool visible = false;
  for (GList* l = children; l && !visible; l = l->next) {
    // Asks for the child's own visible flag, not whether it is on screen, so a child counts even
    // while the window is hidden.
    visible = gtk_widget_get_visible(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  return visible;
}

gboolean FirstFrameStep(gpointer data) {
  auto* self = KESTRUNE_ENGINE_VIEW(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is dropped first: dispose must not
  // remove a dead source, and a later add or show must be able to queue a new step.
  self->first_frame_source = 0;
  if (self->first_frame || !HasVisibleChild(self->container)) return G_SOURCE_REMOVE;
  self->first_frame = TRUE;
  if (self->container_add_handler) {
    g_signal_handler_disconnect(self->container, self->container_add_handler);
    self->container_add_handler = 0;
  }
  // The flag is already set and the handler gone, so a listener that asks
  // kestrune_engine_view_has_first_frame gets TRUE.
  g_signal_emit(self, signals[kSignalFirstFrame], 0);
  return G_SOURCE_REMOVE;
}

// A hidden window does not draw, so the frame is reported once the application's content is in
// place: at a priority below the toolkit's layout and redraw steps, so both have run by then.
void ScheduleFirstFrame(KestruneEngineView* self) {
  if (self->first_frame || self->first_frame_source) return;
  self->first_frame_source =
      g_idle_add_full(G_PRIORITY_LOW, FirstFrameStep, self, nullptr);
}

void OnChildShown(GtkWidget*, gpointer data) { ScheduleFirstFrame(KESTRUNE_ENGINE_VIEW(data)); }

void OnContainerAdd(GtkContainer*, GtkWidget* child, gpointer data) {
  // A child may be added while hidden and shown later, so its show counts too. The connection is
  // tied to the view and ends with it.
  g_signal_connect_object(child, "show", G_CALLBACK(OnChildShown), data, static_cast<GConnectFlags>(0));
  ScheduleFirstFrame(KESTRUNE_ENGINE_VIEW(data));
}

void StartApplication(KestruneEngineView* self) {
  // A widget can be realized more than once; a running engine is left alone.
  if (self->engine->running() || self->error) return;
  self->container_add_handler =
      g_signal_connect(self->container, "add", G_CALLBACK(OnContainerAdd), self);
  std::string reason;
  if (!self->engine->Run(self->container, &reason)) {
    self->error = new std::string(reason);
    g_signal_handler_disconnect(self->container, self->container_add_handler);
    self->container_add_handler = 0;
    return;
  }
  // children added before the entry point returned were seen by OnContainerAdd
  ScheduleFirstFrame(self);
}

}  // namespace

static void kestrune_engine_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(kestrune_engine_view_parent_class)->realize(widget);
  StartApplication(KESTRUNE_ENGINE_VIEW(widget));
}

static gboolean kestrune_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = KESTRUNE_ENGINE_VIEW(widget);
  // Painted before the base class draws, so the children land on top of the background.
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(kestrune_engine_view_parent_class)->draw(widget, cr);
}

// The view is a container, never a focus stop of its own: a focusable container takes Tab for
// itself and never hands it to its children (GTK's container focus), so the application's
// controls would be unreachable by keyboard and keys typed after Tab would go nowhere. Giving the
// view the focus moves it to the application's first control instead.
static void kestrune_engine_view_grab_focus(GtkWidget* widget) {
  if (gtk_widget_get_can_focus(widget)) {  // made a focus stop after all: the toolkit's own way
    GTK_WIDGET_CLASS(kestrune_engine_view_parent_class)->grab_focus(widget);
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(toplevel)) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
    // Focus already inside the view stays where it is; the call below would move it on to the next
    // control.
    if (focus && gtk_widget_is_ancestor(focus, widget)) return;
  }
  gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
}

// Dispose can run more than once, so each id is cleared after use. The engine object itself stays
// until finalize, and the getter still returns it in between.
static void kestrune_engine_view_dispose(GObject* object) {
  auto* self = KESTRUNE_ENGINE_VIEW(object);
  if (self->first_frame_source) {
    g_source_remove(self->first_frame_source);
    self->first_frame_source = 0;
  }
  if (self->container_add_handler) {
    g_signal_handler_disconnect(self->container, self->container_add_handler);
    self->container_add_handler = 0;
  }
  // Nothing may reach the application's handlers once its widgets start to go.
  if (self->engine) self->engine->Shutdown();
  G_OBJECT_CLASS(kestrune_engine_view_parent_class)->dispose(object);
}

static void kestrune_engine_view_finalize(GObject* object) {
  auto* self = KESTRUNE_ENGINE_VIEW(object);
  delete self->engine;
  delete self->error;
  G_OBJECT_CLASS(kestrune_engine_view_parent_class)->finalize(object);
}

static void kestrune_engine_view_class_init(KestruneEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = kestrune_engine_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = kestrune_engine_view_finalize;
  GTK_WIDGET_CLASS(klass)->realize = kestrune_engine_view_realize;
  GTK_WIDGET_CLASS(klass)->draw = kestrune_engine_view_draw;
  GTK_WIDGET_CLASS(klass)->grab_focus = kestrune_engine_view_grab_focus;
  signals[kSignalFirstFrame] = g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass),
                                            G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                            G_TYPE_NONE, 0);
}

static void kestrune_engine_view_init(KestruneEngineView* self) {
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  gtk_widget_set_app_paintable(GTK_WIDGET(self), TRUE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), FALSE);
  self->background = GdkRGBA{0, 0, 0, 1};
  self->container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(self->container, TRUE);
  gtk_widget_set_vexpand(self->container, TRUE);
  gtk_box_pack_start(GTK_BOX(self), self->container, TRUE, TRUE, 0);
  gtk_widget_show(self->container);
}

// The result carries a floating reference, which the container it is added to takes over. The
// engine is made after g_object_new because it needs the finished widget as an argument.
KestruneEngineView* kestrune_engine_view_new(const kestrune::engine::Project& project) {
  auto* self = KESTRUNE_ENGINE_VIEW(g_object_new(KESTRUNE_TYPE_ENGINE_VIEW, nullptr));
  self->engine = new kestrune::engine::Engine(project, GTK_WIDGET(self));
  return self;
}

kestrune::engine::Engine* kestrune_engine_view_get_engine(KestruneEngineView* view) {
  g_return_val_if_fail(KESTRUNE_IS_ENGINE_VIEW(view), nullptr);
  return view->engine;
}

kestrune::engine::PluginRegistry* kestrune_engine_view_get_registry(KestruneEngineView* view) {
  return kestrune_engine_view_get_engine(view);
}

GtkWidget* kestrune_engine_view_get_container(KestruneEngineView* view) {
  g_return_val_if_fail(KESTRUNE_IS_ENGINE_VIEW(view), nullptr);
  return view->container;
}

void kestrune_engine_view_set_background_color(KestruneEngineView* view, const GdkRGBA* color) {
  g_return_if_fail(KESTRUNE_IS_ENGINE_VIEW(view) && color);
  view->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void kestrune_engine_view_get_background_color(KestruneEngineView* view, GdkRGBA* color) {
  g_return_if_fail(KESTRUNE_IS_ENGINE_VIEW(view) && color);
  *color = view->background;
}

// The text belongs to the view: copy it to keep it longer. Null means either a good start or none
// yet.
const char* kestrune_engine_view_get_error(KestruneEngineView* view) {
  g_return_val_if_fail(KESTRUNE_IS_ENGINE_VIEW(view), nullptr);
  return view->error ? view->error->c_str() : nullptr;
}

gboolean kestrune_engine_view_has_first_frame(KestruneEngineView* view) {
  g_return_val_if_fail(KESTRUNE_IS_ENGINE_VIEW(view), FALSE);
  return view->first_frame;
}
