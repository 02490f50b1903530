// Host half of the window manager: reads and changes the application window, and reports its
// state changes (maximise, minimise, full screen, focus, size, close requests) as events.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "engine/desktop_plugin_channels.h"
#include "engine/method_channel.h"
#include "linux/runner/plugins/plugin_support.h"

namespace kestrune_plugins {

namespace {

using kestrune::engine::EncodableMap;
using kestrune::engine::EncodableValue;
using kestrune::engine::MethodCall;
using kestrune::engine::MethodChannel;
using kestrune::engine::MethodResultSink;
namespace channels = kestrune::engine::plugins;

// Commands come in through channel_ and are answered by Handle; GTK signals go out by name through
// events_. Both sides depend on window_, which Track connects and Window() looks up again once it
// has become null. The signal and idle callbacks hold a plain pointer to this object, so they must
// be removed before it goes.
class WindowManagerPlugin {
 public:
  explicit WindowManagerPlugin(Registrar registrar)
      : registrar_(std::move(registrar)),
        channel_(registrar_->messenger(), channels::kWindowManagerChannel),
        events_(registrar_->messenger(), channels::kWindowManagerEventsChannel) {
    channel_.SetMethodCallHandler(
        [this](const MethodCall& call, std::shared_ptr<MethodResultSink> result) { Handle(call, *result); });
    // Tracks at once, so that events flow before the first command. If there is no window yet,
    // Track does nothing and a later Window() call tries again.
    Track(HostWindow(*registrar_));
  }

  // Commands stop first, because one arriving later could track the window again; then the queued
  // idle call and the signals, which would otherwise run with a dangling pointer.
  ~WindowManagerPlugin() {
    channel_.SetMethodCallHandler(nullptr);
    if (idle_) g_source_remove(idle_);
    Untrack();
  }

 private:
  void Track(GtkWindow* window) {
    if (!window || window == window_) return;
    Untrack();
    window_ = window;
    // GObject sets window_ to null when the window is disposed, so later calls see that it is gone
    // instead of using a dangling pointer.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    handlers_[0] = g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
    handlers_[1] = g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
    handlers_[2] = g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    // Starts from the current size, so a first configure-event with that same size reports no
    // resize.
    gtk_window_get_size(window_, &width_, &height_);
  }

  // Does nothing once the window is gone: its handlers went with it, and the next Track overwrites
  // the old ids.
  void Untrack() {
    if (!window_) return;
    for (gulong& handler : handlers_) {
      if (handler) g_signal_handler_disconnect(window_, handler);
      handler = 0;
    }
    // Must run while window_ still holds the address. If the registration stayed, GObject would
    // later write null into this member, even after the plugin was freed.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    window_ = nullptr;
  }

  GtkWindow* Window() {
    if (!window_) Track(HostWindow(*registrar_));
    return window_;
  }

  // A window that is not realised has no GdkWindow to ask. Then only the maximised flag can be
  // told, and the other flags read as off.
  GdkWindowState State() {
    GtkWindow* window = Window();
    if (!window) return static_cast<GdkWindowState>(0);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk) return gdk_window_get_state(gdk);
    return gtk_window_is_maximized(window) ? GDK_WINDOW_STATE_MAXIMIZED : static_cast<GdkWindowState>(0);
  }

  EncodableValue StateMap() {
    GtkWindow* window = Window();
    GdkWindowState state = State();
    // A window not on screen yet has no size of its own (the start-up shapes it before showing it).
    int width = 0, height = 0;
    if (window && gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_get_size(window, &width, &height);
    // The focus flag is part of the GDK state, which State() cannot give before the window is
    // realised; until then GTK's own active flag stands in.
    bool focused = window && gtk_widget_get_window(GTK_WIDGET(window))
                       ? (state & GDK_WINDOW_STATE_FOCUSED) != 0
                       : window && gtk_window_is_active(window);
    // isAlwaysOnTop and isPreventClose repeat the last values set through this plugin; the other
    // flags and the size are read from the window.
    return EncodableValue(EncodableMap{
        {"isMaximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
        {"isMinimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
        {"isFullScreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
        {"isAlwaysOnTop", alwaysOnTop_},
        {"isFocused", focused},
        {"isPreventClose", preventClose_},
        {"width", static_cast<int64_t>(width)},
        {"height", static_cast<int64_t>(height)},
    });
  }

  // Title, decoration, taskbar hint and minimum size are handled on each call; size, place and
  // maximising only while the window is hidden. A missing or empty title, or a false
  // titleBarHidden, leaves what is there.
  void ApplyOptions(GtkWindow* window, const EncodableValue& options) {
    using channels::EntryOr;
    std::string title = EntryOr<std::string>(options, "title", "");
    if (!title.empty()) gtk_window_set_title(window, title.c_str());
    if (EntryOr<bool>(options, "titleBarHidden", false)) gtk_window_set_decorated(window, FALSE);
    // Written on each call, unlike the title and decoration, so leaving the option out turns the
    // hint off.
    gtk_window_set_skip_taskbar_hint(window, EntryOr<bool>(options, "skipTaskbar", false));
    const int64_t minWidth = EntryOr<int64_t>(options, "minimumWidth", 0);
    const int64_t minHeight = EntryOr<int64_t>(options, "minimumHeight", 0);
    // Both sides are needed: 800 by 0 sets no minimum at all.
    if (minWidth > 0 && minHeight > 0) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<gint>(minWidth);
      geometry.min_height = static_cast<gint>(minHeight);
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // The host shows the window at start in the size, place and state the application keeps, so
    // a window already on the screen keeps them: it may have been resized, moved or unmaximised
    // by the user since.
    if (gtk_widget_get_visible(GTK_WIDGET(window))) return;
    const double width = EntryOr<double>(options, "width", 0);
    const double height = EntryOr<double>(options, "height", 0);
    if (width >= 1 && height >= 1) {
      gtk_window_set_default_size(window, static_cast<gint>(width), static_cast<gint>(height));
      // The default size counts only for a window never shown before; the resize also covers one
      // that was shown and then hidden. Fractions are cut, so 1280.9 becomes 1280.
      gtk_window_resize(window, static_cast<gint>(width), static_cast<gint>(height));
    }
    if (EntryOr<bool>(options, "center", false)) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (EntryOr<bool>(options, "maximized", false)) gtk_window_maximize(window);
  }

  // The window manager takes over the drag and needs a button, root coordinates and a time. They
  // come from the event being handled if it is a press or a motion, otherwise from the pointer's
  // present position with button 1.
  void StartDragging(GtkWindow* window) {
    GdkEvent* event = gtk_get_current_event();
    gint button = 1;
    gdouble x = 0, y = 0;
    guint32 time = GDK_CURRENT_TIME;
    if (event && (event->type == GDK_BUTTON_PRESS || event->type == GDK_MOTION_NOTIFY)) {
      gdk_event_get_root_coords(event, &x, &y);
      guint b = 0;
      // A motion event carries no button, so the default of 1 stays.
      if (gdk_event_get_button(event, &b)) button = static_cast<gint>(b);
      time = gdk_event_get_time(event);
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
      gint px = 0, py = 0;
      if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &px, &py);
      x = px;
      y = py;
    }
    // gtk_get_current_event returns a copy that the caller must free; everything needed has been
    // read from it by now.
    if (event) gdk_event_free(event);
    gtk_window_begin_move_drag(window, button, static_cast<gint>(x), static_cast<gint>(y), time);
  }

  // Each path answers exactly once, before returning. The window is looked up first, so without
  // one even an unknown method gets "no-window".
  void Handle(const MethodCall& call, MethodResultSink& result) {
    GtkWindow* window = Window();
    if (!window) {
      result.Error("no-window", "The application window is gone.");
      return;
    }
    const std::string& m = call.method;
    if (m == "waitUntilReadyToShow") {
      ApplyOptions(window, call.arguments);
      result.Success(true);
    } else if (m == "getState") {
      result.Success(StateMap());
    } else if (m == "isMaximized") {
      result.Success((State() & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    } else if (m == "show") {
      gtk_widget_show(GTK_WIDGET(window));
      result.Success();
    } else if (m == "hide") {
      gtk_widget_hide(GTK_WIDGET(window));
      result.Success();
    } else if (m == "focus") {
      gtk_window_present(window);
      result.Success();
    } else if (m == "minimize") {
      gtk_window_iconify(window);
      result.Success();
    } else if (m == "maximize") {
      gtk_window_maximize(window);
      result.Success();
    } else if (m == "unmaximize") {
      gtk_window_unmaximize(window);
      result.Success();
    } else if (m == "setAlwaysOnTop") {
      // A missing or non-boolean argument counts as false. The value is kept because getState
      // reports it from here.
      alwaysOnTop_ = call.arguments.GetIf<bool>() ? *call.arguments.GetIf<bool>() : false;
      gtk_window_set_keep_above(window, alwaysOnTop_);
      result.Success();
    } else if (m == "setPreventClose") {
      preventClose_ = call.arguments.GetIf<bool>() ? *call.arguments.GetIf<bool>() : false;
      result.Success();
    } else if (m == "startDragging") {
      StartDragging(window);
      result.Success();
    } else if (m == "destroy") {
      result.Success();
      // gtk_widget_destroy raises no delete-event, so prevent-close does not hold this back. The
      // answer has already been given while the window still stood.
      gtk_widget_destroy(GTK_WIDGET(window));
    } else {
      result.NotImplemented();
    }
  }

  void Emit(const char* event) { events_.InvokeMethod(event); }

  // changed_mask tells which flags moved and new_window_state where they ended. One signal can
  // therefore emit several events: with maximised and focused both changed and now set, "maximize"
  // goes out, then "focus".
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    const GdkWindowState changed = event->changed_mask;
    const GdkWindowState now = event->new_window_state;
    if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
      self->Emit(now & GDK_WINDOW_STATE_MAXIMIZED ? "maximize" : "unmaximize");
    }
    if (changed & GDK_WINDOW_STATE_ICONIFIED) {
      self->Emit(now & GDK_WINDOW_STATE_ICONIFIED ? "minimize" : "restore");
    }
    if (changed & GDK_WINDOW_STATE_FULLSCREEN) {
      self->Emit(now & GDK_WINDOW_STATE_FULLSCREEN ? "enter-full-screen" : "leave-full-screen");
    }
    if (changed & GDK_WINDOW_STATE_FOCUSED) self->Emit(now & GDK_WINDOW_STATE_FOCUSED ? "focus" : "blur");
    return FALSE;
  }

  // Sizes come in bursts while the user drags an edge: one event per main-loop turn is enough.
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    // GTK also sends configure-event when the window only moves; an unchanged size ends here.
    if (event->width == self->width_ && event->height == self->height_) return FALSE;
    self->width_ = event->width;
    self->height_ = event->height;
    // A nonzero idle_ means a report is already queued. Three new sizes before the loop is idle
    // give one "resize", which carries no size itself; getState gives the latest.
    if (!self->idle_) {
      self->idle_ = g_idle_add(
          [](gpointer d) -> gboolean {
            auto* plugin = static_cast<WindowManagerPlugin*>(d);
            // Cleared before emitting, since the source ends with this call. The destructor must
            // not remove a finished source, and a size change during Emit can queue the next
            // report.
            plugin->idle_ = 0;
            plugin->Emit("resize");
            return G_SOURCE_REMOVE;
          },
          self);
    }
    return FALSE;
  }

  // With prevent-close on, the close button only asks the application, which decides.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowManagerPlugin*>(data);
    if (!self->preventClose_) return FALSE;
    self->Emit("close");
    // TRUE stops GTK's default handling, which would destroy the window; the FALSE above lets it
    // go ahead.
    return TRUE;
  }

  Registrar registrar_;
  MethodChannel channel_;
  MethodChannel events_;
  GtkWindow* window_ = nullptr;
  // In the order Track connects them; 0 means not connected.
  gulong handlers_[3] = {0, 0, 0};
  guint idle_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool alwaysOnTop_ = false;
  bool preventClose_ = false;
};

}  // namespace

void RegisterWindowManagerPlugin(Registrar registrar) {
  auto plugin = std::make_shared<WindowManagerPlugin>(registrar);
  registrar->KeepAlive(plugin);
}

}  // namespace kestrune_plugins
