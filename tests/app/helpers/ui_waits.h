#pragma once
// Waits for GTK windows on the test display that end on an event, never after a fixed time: a
// round trip to the X server, a window mapped, a frame laid out and painted after a queued draw.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "tests/support/main_loop.h"

namespace kestrune::test {

// The windows now shown on the display: offscreen ones lay out on demand and have no frames here,
// and a minimised one draws nothing.
inline std::vector<GtkWidget*> shownWindows() {
  std::vector<GtkWidget*> shown;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    if (!gtk_widget_get_visible(window) || GTK_IS_OFFSCREEN_WINDOW(window)) continue;
    GdkWindow* surface = gtk_widget_get_window(window);
    if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0) continue;
    shown.push_back(window);
  }
  g_list_free(windows);
  return shown;
}

// Waits until every shown window is mapped and has laid out and painted a frame that its frame
// clock began after this call (the queued draw asks for one), then lets the loop deliver what that
// frame queued. GTK hands pointer motion over in a frame too, so a faked motion sent before is in.
// A window hidden meanwhile is not waited for. False when `timeoutMs` passed first.
[[nodiscard]] inline bool waitForDrawnFrames(int timeoutMs = kestrune::testing::kWaitDeadlineMs) {
  struct Waiting {
    GtkWidget* window = nullptr;
    GdkFrameClock* clock = nullptr;
    gulong handler = 0;
    gboolean painted = FALSE;
  };
  std::vector<Waiting> waiting;
  for (GtkWidget* window : shownWindows()) waiting.push_back({GTK_WIDGET(g_object_ref(window))});
  const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  const auto left = [&] { return static_cast<int>(std::max<gint64>(0, (deadline - g_get_monotonic_time()) / 1000)); };
  bool ok = kestrune::testing::RunMainLoopUntil(
      [&] {
        for (const auto& w : waiting) {
          if (gtk_widget_get_visible(w.window) && !gtk_widget_get_mapped(w.window)) return false;
        }
        return true;
      },
      left());
  if (ok) {
    for (auto& w : waiting) {
      if (!gtk_widget_get_mapped(w.window)) {
        w.painted = TRUE;
        continue;
      }
      w.clock = gtk_widget_get_frame_clock(w.window);
      if (w.clock == nullptr) {
        w.painted = TRUE;
        continue;
      }
      g_object_ref(w.clock);
      w.handler = g_signal_connect_swapped(w.clock, "after-paint",
                                           G_CALLBACK(+[](gboolean* painted) { *painted = TRUE; }), &w.painted);
      gtk_widget_queue_draw(w.window);
    }
    ok = kestrune::testing::RunMainLoopUntil(
        [&] {
          for (const auto& w : waiting) {
            if (!w.painted && gtk_widget_get_mapped(w.window)) return false;
          }
          return true;
        },
        left());
  }
  for (auto& w : waiting) {
    if (w.clock != nullptr) {
      // A window destroyed meanwhile (a drag's icon) has had its clock's handlers dropped with it.
      if (g_signal_handler_is_connected(w.clock, w.handler)) g_signal_handler_disconnect(w.clock, w.handler);
      g_object_unref(w.clock);
    }
    g_object_unref(w.window);
  }
  kestrune::testing::DrainMainLoop();
  return ok;
}

// Lets the X server and GTK catch up with what this program sent and faked: a round trip to the
// server (the events it made for requests and faked input so far are then queued here), then a
// drawn frame of every shown window to take them in. What that frame handled may have sent more
// (a drag goes on with messages through the server and back), and what it laid out may have been
// answered by a page rebuilding itself for its new size, whose layout waits for a later frame (the
// frame clock holds it back a few milliseconds, so nothing is pending yet). So it ends only once a
// round trip brings no new event after a frame that laid nothing out (at most `cycles` frames,
// each within `timeoutMs`).
[[nodiscard]] inline bool waitForUiToCatchUp(int cycles = 8, int timeoutMs = kestrune::testing::kWaitDeadlineMs) {
  GdkDisplay* display = gdk_display_get_default();
  int allocations = 0;
  const guint sizeAllocate = g_signal_lookup("size-allocate", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      sizeAllocate, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return TRUE;
      },
      &allocations, nullptr);
  bool ok = true;
  for (int i = 0; i < cycles; ++i) {
    gdk_display_sync(display);
    if (i > 0 && allocations == 0 && !gdk_display_has_pending(display) && !gtk_events_pending()) break;
    allocations = 0;
    if (!waitForDrawnFrames(timeoutMs)) {
      ok = false;
      break;
    }
  }
  g_signal_remove_emission_hook(sizeAllocate, hook);
  return ok;
}

}  // namespace kestrune::test
