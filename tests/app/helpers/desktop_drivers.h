#pragma once
// Drivers of the real desktop for GTK tests under Xvfb: xdotool moves the pointer and presses
// buttons (run with an argument vector, no shell); QR codes are read with qr_decode.h.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/helpers/qr_decode.h"
#include "tests/app/helpers/ui_waits.h"
#include "tests/support/main_loop.h"

namespace kestrune::test {

// Draws `widget` as it is on screen into a PNG at `path`, `scale` times enlarged.
inline void drawWidgetPng(Gtk::Widget& widget, const std::string& path, double scale = 1) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, static_cast<int>(widget.get_allocated_width() * scale),
                                             static_cast<int>(widget.get_allocated_height() * scale));
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(0.05, 0.06, 0.08);
  cr->paint();
  cr->scale(scale, scale);
  gtk_widget_draw(GTK_WIDGET(widget.gobj()), cr->cobj());
  surface->write_to_png(path);
}

// The middle of `widget` in root-window coordinates.
inline std::pair<int, int> screenCenter(Gtk::Widget& widget) {
  Gtk::Widget* top = widget.get_toplevel();
  int x = 0, y = 0, ox = 0, oy = 0;
  widget.translate_coordinates(*top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  top->get_window()->get_origin(ox, oy);
  return {ox + x, oy + y};
}

// Runs xdotool with `arguments` while the main loop keeps running (GTK must see each event);
// true when it ran and succeeded.
inline bool runXdotool(const std::vector<std::string>& arguments) {
  std::vector<const gchar*> argv{"xdotool"};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << "xdotool could not run (apt-get install xdotool): " << error->message;
    g_error_free(error);
    return false;
  }
  std::optional<int> status;
  g_child_watch_add(pid, [](GPid child, gint wait, gpointer data) {
    *static_cast<std::optional<int>*>(data) = wait;
    g_spawn_close_pid(child);
  }, &status);
  kestrune::testing::RunMainLoopUntil([&] { return status.has_value(); });
  return status && g_spawn_check_wait_status(*status, nullptr);
}

// Counts the emissions of one GtkWidget signal, on any widget, while it lives.
class WidgetSignalCount {
 public:
  explicit WidgetSignalCount(const char* signal) : id_(g_signal_lookup(signal, GTK_TYPE_WIDGET)) {
    hook_ = g_signal_add_emission_hook(
        id_, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return TRUE;
        },
        &count_, nullptr);
  }
  ~WidgetSignalCount() { g_signal_remove_emission_hook(id_, hook_); }
  WidgetSignalCount(const WidgetSignalCount&) = delete;
  WidgetSignalCount& operator=(const WidgetSignalCount&) = delete;
  int count() const { return count_; }

 private:
  guint id_;
  gulong hook_ = 0;
  int count_ = 0;
};

// A press on `from`, a move to `to` by way of the middle, a release there: a drag and drop between
// two of the program's widgets. Each step waits until GTK has taken the one before (the drag has
// begun; the drop target has seen the pointer), so a busy machine cannot turn it into a click or
// release it before the target knows it is under the pointer.
inline bool dragWithPointer(std::pair<int, int> from, std::pair<int, int> to) {
  WidgetSignalCount begun("drag-begin"), moved("drag-motion"), ended("drag-end");
  auto s = [](int v) { return std::to_string(v); };
  const auto move = [&](int x, int y) { return runXdotool({"mousemove", s(x), s(y)}); };
  if (!move(from.first, from.second) || !runXdotool({"mousedown", "1"})) return false;
  if (!move(from.first + 12, from.second + 6)) return false;
  if (!kestrune::testing::RunMainLoopUntil([&] { return begun.count() > 0; })) {
    ADD_FAILURE() << "no drag began at " << from.first << "," << from.second;
    runXdotool({"mouseup", "1"});
    return false;
  }
  if (!move((from.first + to.first) / 2, (from.second + to.second) / 2)) return false;
  for (const auto& [x, y] : {to, std::pair{to.first + 2, to.second + 1}}) {
    const int before = moved.count();
    if (!move(x, y)) return false;
    if (!kestrune::testing::RunMainLoopUntil([&] { return moved.count() > before; })) {
      ADD_FAILURE() << "no drop target saw the pointer at " << x << "," << y;
      runXdotool({"mouseup", "1"});
      return false;
    }
  }
  if (!runXdotool({"mouseup", "1"})) return false;
  return kestrune::testing::RunMainLoopUntil([&] { return ended.count() > 0; });
}

// Puts the pointer in the screen's bottom-right corner, where no test window lies: the display is
// shared, and a window that opens under the pointer would count as hovered.
inline void parkPointer() { runXdotool({"mousemove", "1919", "1079"}); }

inline bool clickWithPointer(std::pair<int, int> at) {
  return runXdotool({"mousemove", std::to_string(at.first), std::to_string(at.second), "sleep", "0.1", "click", "1",
                     "sleep", "0.1"});
}

}  // namespace kestrune::test
