#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/theme/theme_controller.h"
#include "app/core/views/custom_inputs.h"
#include "app/core/views/kit_support.h"

namespace kestrune::testing_support {

// Runs the main loop until nothing is pending (layout, idle regeneration).
inline void pump() {
  for (int i = 0; i < 200 && Gtk::Main::events_pending(); ++i) Gtk::Main::iteration(false);
  while (g_main_context_iteration(nullptr, false)) {}
}

// An offscreen toplevel that lays out and realizes what it holds.
struct Stage {
  Gtk::OffscreenWindow window;
  explicit Stage(Gtk::Widget& child, int width = 800, int height = 600) {
    window.set_size_request(width, height);
    window.add(child);
    window.show_all();
    layout();
  }
  // Lays out at once (an offscreen window otherwise waits for its next frame).
  void layout() {
    pump();
    window.check_resize();
    pump();
  }
};

inline void sendCrossing(Gtk::Widget& w, GdkEventType type) {
  GdkEvent* e = gdk_event_new(type);
  e->crossing.window = w.get_window() ? GDK_WINDOW(g_object_ref(w.get_window()->gobj())) : nullptr;
  e->crossing.detail = GDK_NOTIFY_ANCESTOR;
  e->crossing.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(w.gobj()), e);
  gdk_event_free(e);
}

inline void sendButton(Gtk::Widget& w, GdkEventType type, double x = 2, double y = 2) {
  GdkEvent* e = gdk_event_new(type);
  e->button.window = w.get_window() ? GDK_WINDOW(g_object_ref(w.get_window()->gobj())) : nullptr;
  e->button.button = 1;
  e->button.x = x;
  e->button.y = y;
  e->button.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(w.gobj()), e);
  gdk_event_free(e);
}

// A press or release of the first button at (x, y) of a GDK window, as the display delivers it
// through GTK's own event handling (grabs, focus on click), without running the main loop.
// The first button's event of `type` at (x, y) of `target` (the caller frees it).
inline GdkEvent* newButtonEvent(GdkWindow* target, GdkEventType type, double x, double y) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkEvent* e = gdk_event_new(type);
  e->button.window = GDK_WINDOW(g_object_ref(target));
  e->button.button = 1;
  e->button.x = x;
  e->button.y = y;
  e->button.time = GDK_CURRENT_TIME;
  e->button.send_event = TRUE;
  // A pointer's event names the device it came from, as the display's do (gestures take no event
  // without one).
  gdk_event_set_device(e, gdk_seat_get_pointer(seat));
  gdk_event_set_source_device(e, gdk_seat_get_pointer(seat));
  return e;
}
inline void deliverButton(GdkWindow* target, GdkEventType type, double x, double y) {
  GdkEvent* e = newButtonEvent(target, type, x, y);
  gtk_main_do_event(e);
  gdk_event_free(e);
}
inline void deliverClick(GdkWindow* target, double x, double y) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) deliverButton(target, type, x, y);
}

// The GDK window the pointer reaches `widget` through: the input window of its own that a control
// without a window of its own (an event box) keeps below its parent's, else its window.
inline GdkWindow* inputWindowOf(Gtk::Widget& widget) {
  GdkWindow* target = widget.get_window()->gobj();
  for (GList* child = gdk_window_peek_children(target); child; child = child->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(child->data), &owner);
    if (owner == widget.gobj()) return GDK_WINDOW(child->data);
  }
  return target;
}

// A click as the display hands it on: to the window at (x, y) of `widget`'s toplevel, through the
// handler GDK gives every event of the display (where the toast layers see it before GTK does).
inline void clickThroughDisplay(Gtk::Widget& widget, double x, double y) {
  Gtk::Widget* top = widget.get_toplevel();
  int wx = 0, wy = 0;
  widget.translate_coordinates(*top, static_cast<int>(x), static_cast<int>(y), wx, wy);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = newButtonEvent(top->get_window()->gobj(), type, wx, wy);
    gdk_display_put_event(gdk_display_get_default(), e);
    gdk_event_free(e);
    pump();
  }
}

// A pointer button as the display delivers it: through GTK's dispatch, which honours the grab
// an open dialog holds.
inline void pressAndRelease(Gtk::Widget& widget, double x, double y) { deliverClick(widget.get_window()->gobj(), x, y); }

// A full click: press and release inside the widget.
inline void click(Gtk::Widget& w) {
  sendButton(w, GDK_BUTTON_PRESS);
  sendButton(w, GDK_BUTTON_RELEASE);
}

inline Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) { return findWidgetByName(root, name); }

// A named widget below `root` (or `root` itself) as the type it is; null when there is none.
template <class T>
T* namedWidget(Gtk::Widget& root, const std::string& name) {
  return dynamic_cast<T*>(findByName(root, name));
}

// What a user works in a grouped-list row: its switch, its slider and the slider's value text
// (null when the row has none).
inline Gtk::Switch* rowSwitch(Gtk::Widget& row) { return namedWidget<Gtk::Switch>(row, "custom_grouped_list_switch"); }
inline CustomSlider* rowSlider(Gtk::Widget& row) { return namedWidget<CustomSlider>(row, "custom_slider"); }
inline Gtk::Label* rowValueLabel(Gtk::Widget& row) {
  auto* pill = namedWidget<Gtk::Box>(row, "custom_grouped_list_value_pill");
  if (pill == nullptr || pill->get_children().empty()) return nullptr;
  return dynamic_cast<Gtk::Label*>(pill->get_children().front());
}

// A key event as the display delivers it to the window (its keycode from the keymap, so the
// window's key bindings such as Tab's find it), without running the main loop; whether a handler
// took it.
inline bool deliverKeyEvent(Gtk::Window& window, GdkEventType type, guint keyval,
                            GdkModifierType state = GdkModifierType(0)) {
  GdkEvent* e = gdk_event_new(type);
  e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = keyval;
  e->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    e->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  const bool handled = gtk_widget_event(GTK_WIDGET(window.gobj()), e);
  gdk_event_free(e);
  return handled;
}

// A key press delivered to the window, then the loop run until it is idle.
inline bool pressKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  const bool handled = deliverKeyEvent(window, GDK_KEY_PRESS, keyval, state);
  pump();
  return handled;
}

// Option i of a segmented control as a user taps it: its hover wrapper, named "custom_segment_option".
inline CustomHover& segmentOption(Gtk::Widget& control, int i) {
  std::vector<CustomHover*> options;
  std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
    if (auto* hover = dynamic_cast<CustomHover*>(&w); hover && w.get_name() == "custom_segment_option") options.push_back(hover);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) collect(*child);
  };
  collect(control);
  return *options.at(static_cast<std::size_t>(i));
}

inline int countByName(Gtk::Widget& root, const std::string& name) {
  int n = root.get_name() == name ? 1 : 0;
  if (auto* c = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : c->get_children()) n += countByName(*child, name);
  return n;
}

// How many labels on screen (mapped) under `root` read exactly `text`.
inline int countShowing(Gtk::Widget& root, const std::string& text) {
  int n = 0;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) n += label->get_mapped() && label->get_text() == text;
  if (auto* c = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : c->get_children()) n += countShowing(*child, text);
  return n;
}

// Adds one to `gone` when the widget is destroyed (a view a rebuild replaces must not live on,
// still following its holders).
inline void countWhenGone(Gtk::Widget& w, int& gone) {
  g_object_weak_ref(G_OBJECT(w.gobj()), [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &gone);
}

// Paints the window into <build dir>/<name>.png, for a person to look at.
inline void writeWindowPicture(Gtk::Window& window, const std::string& name) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  gtk_widget_draw(GTK_WIDGET(window.gobj()), Cairo::Context::create(surface)->cobj());
  const char* dir = g_getenv("KESTRUNE_BUILD_DIR");
  surface->write_to_png(std::string(dir ? dir : ".") + "/" + name + ".png");
}

// Sets the theme for one test and puts the default back afterwards.
struct ThemeScope {
  AppTheme saved = ThemeController::instance().theme();
  explicit ThemeScope(AppTheme theme) { ThemeController::instance().setTheme(theme); }
  ~ThemeScope() { ThemeController::instance().setTheme(saved); }
};

}  // namespace kestrune::testing_support
