#include "app/core/platform/clock.h"

#include <glib.h>

namespace kestrune {

std::chrono::microseconds SystemClock::monotonicNow() const {
  return std::chrono::microseconds(g_get_monotonic_time());
}

std::chrono::system_clock::time_point SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

ManualClock::ManualClock() : ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))) {}

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart)
    : wallTicks_(wallStart.time_since_epoch().count()) {}

void ManualClock::advance(std::chrono::microseconds amount) {
  if (amount.count() <= 0) return;
  monotonicUs_ += amount.count();
  wallTicks_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(amount).count();
}

}  // namespace kestrune
