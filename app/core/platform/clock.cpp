/*
 * Reads GLib's monotonic clock, already in microseconds, for intervals, and the system clock for
 * wall time.
 */
#include "app/core/platform/clock.h"

#include <glib.h>

namespace kestrune {

std::chrono::microseconds SystemClock::monotonicNow() const {
  return std::chrono::microseconds(g_get_monotonic_time());
}

std::chrono::system_clock::time_point SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

}  // namespace kestrune
