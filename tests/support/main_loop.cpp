/*
 * Both functions step the calling thread's default main context and hold a reference to it
 * meanwhile.
 */
#include "tests/support/main_loop.h"

#include <glib.h>

namespace kestrune::testing {

bool RunMainLoopUntil(const std::function<bool()>& done, int timeout_ms) {
  GMainContext* context = g_main_context_ref_thread_default();
  // GLib's monotonic time is in microseconds, so 60000 ms become 60000000.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
  bool ok = done();
  while (!ok && g_get_monotonic_time() < deadline) {
    // a short blocking wait so a quiet loop does not spin
    if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
    ok = done();
  }
  g_main_context_unref(context);
  return ok;
}

void DrainMainLoop() {
  GMainContext* context = g_main_context_ref_thread_default();
  // The cap ends the loop even if sources keep queuing more work.
  for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  g_main_context_unref(context);
}

}  // namespace kestrune::testing
