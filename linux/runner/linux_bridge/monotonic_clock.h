#pragma once
// Time as the host's worker threads see it; tests replace it so nothing waits on a real timer.

#include <chrono>
#include <memory>

namespace kestrune_bridge {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

std::shared_ptr<MonotonicClock> SystemMonotonicClock();

}  // namespace kestrune_bridge
