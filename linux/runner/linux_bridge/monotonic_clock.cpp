/*
 * Backs the clock interface with the standard steady clock and a real thread sleep, and hands
 * every caller the same shared instance, built once on the first call.
 */
#include "linux/runner/linux_bridge/monotonic_clock.h"

#include <thread>

namespace kestrune_bridge {
namespace {

class SystemClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<MonotonicClock> SystemMonotonicClock() {
  // C++ makes this initialization thread-safe, so worker threads may race to be the first caller.
  static const std::shared_ptr<MonotonicClock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace kestrune_bridge
