#pragma once

#include "app/core/platform/timer_scheduler.h"

namespace kestrune {

// Timers as GLib timeout sources on the thread-default main context.
class GlibTimerScheduler final : public TimerScheduler {
 public:
  TimerHandle oneShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;
};

}  // namespace kestrune
