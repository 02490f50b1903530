// A clock for tests that only moves when told to (with ManualTimerScheduler, timers that fire as
// it moves).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "app/core/platform/clock.h"

namespace kestrune {

// A clock that only moves when told to. advance() moves both times by the same amount. It may be
// read from other threads (the room's network thread) while the test moves it.
class ManualClock final : public Clock {
 public:
  // Starts at monotonic 0 and wall time 2026-01-01T00:00:00Z unless told otherwise.
  ManualClock();
  explicit ManualClock(std::chrono::system_clock::time_point wallStart);

  std::chrono::microseconds monotonicNow() const override { return std::chrono::microseconds(monotonicUs_.load()); }
  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wallTicks_.load()));
  }

  // Negative amounts are ignored: monotonic time never goes backwards.
  void advance(std::chrono::microseconds amount);
  // Moves the wall clock alone, as a user or NTP changing the system time would.
  void setWallNow(std::chrono::system_clock::time_point wall) { wallTicks_.store(wall.time_since_epoch().count()); }

 private:
  std::atomic<std::int64_t> monotonicUs_{0};
  std::atomic<std::chrono::system_clock::rep> wallTicks_{0};
};

}  // namespace kestrune
