#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "app/core/platform/timer_scheduler.h"
#include "tests/support/manual_clock.h"

namespace kestrune {

// Timers for tests, driven by a ManualClock. Nothing fires until advance() moves time past a
// timer's due time; timers then fire in due order (ties in the order they were scheduled), with the
// clock set to each timer's due time while its callback runs.
class ManualTimerScheduler final : public TimerScheduler {
 public:
  explicit ManualTimerScheduler(ManualClock& clock);
  ~ManualTimerScheduler() override;

  TimerHandle oneShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;

  // Moves the clock forward by `amount`, firing every timer that falls due on the way (also timers
  // that callbacks schedule within the window).
  void advance(std::chrono::microseconds amount);
  // Fires timers that are already due (zero-delay ones) without moving the clock.
  void runDue() { advance(std::chrono::microseconds(0)); }
  // Number of timers still waiting to fire.
  size_t pendingCount() const;

  struct Entry;
  struct Core;

 private:
  TimerHandle schedule(std::chrono::milliseconds delay, bool periodic, std::function<void()> callback);

  ManualClock& clock_;
  std::shared_ptr<Core> core_;
};

}  // namespace kestrune
