/*
 * A wall count and a monotonic count are moved on together by advance.
 */
#include "tests/support/manual_clock.h"

namespace kestrune {

ManualClock::ManualClock() : ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))) {}

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart)
    : wallTicks_(wallStart.time_since_epoch().count()) {}

void ManualClock::advance(std::chrono::microseconds amount) {
  // Zero and negative amounts are ignored, so neither count runs backwards.
  if (amount.count() <= 0) return;
  monotonicUs_ += amount.count();
  wallTicks_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(amount).count();
}

}  // namespace kestrune
