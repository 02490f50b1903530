#include "app/core/platform/clock.h"

#include <glib.h>

namespace kestrune {

std::chrono::microseconds SystemClock::monotonicNow() const {
  return std::chrono::microseconds(g_get_monotonic_time());
}

std::chrono::system_clock::time_point SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

ManualClock::ManualClock() : ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))) {}

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart) : wall_(wallStart) {}

void ManualClock::advance(std::chrono::microseconds amount) {
  if (amount.count() <= 0) return;
  monotonic_ += amount;
  wall_ += amount;
}

}  // namespace kestrune
