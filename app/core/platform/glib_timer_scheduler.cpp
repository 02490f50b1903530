/*
 * Wraps main-loop timeouts as timer handles. Both factory methods build a timer whose state is
 * shared between the handle and the closure held by the source. The closure's return value decides
 * whether the source repeats, and cancelling clears the shared flag before detaching the source.
 */
#include "app/core/platform/glib_timer_scheduler.h"

#include "app/core/platform/main_loop_source.h"

namespace kestrune {
namespace {

struct TimerState {
  bool active = true;
  bool periodic = false;
  std::function<void()> callback;
};

class GlibTimer final : public TimerHandle::Impl {
 public:
  GlibTimer(std::chrono::milliseconds delay, bool periodic, std::function<void()> callback)
      : state_(std::make_shared<TimerState>()) {
    state_->periodic = periodic;
    state_->callback = std::move(callback);
    // The source holds the state, not this object: the handle may be gone by the time it fires.
    source_ = scheduleTimeout(delay, [state = state_] {
      if (!state->active) return false;
      // Cleared before the call, so a one-shot timer's callback already sees it as inactive.
      if (!state->periodic) state->active = false;
      state->callback();
      // Read again after the call: a callback that cancels its own periodic timer ends it here.
      return state->active && state->periodic;
    });
  }
  ~GlibTimer() override { cancel(); }

  void cancel() override {
    state_->active = false;
    source_.reset();
  }
  bool isActive() const override { return state_->active; }

 private:
  std::shared_ptr<TimerState> state_;
  SourceHandle source_;
};

}  // namespace

TimerHandle GlibTimerScheduler::oneShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return TimerHandle(std::make_unique<GlibTimer>(delay, false, std::move(callback)));
}

TimerHandle GlibTimerScheduler::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
  if (interval.count() < 1) interval = std::chrono::milliseconds(1);
  return TimerHandle(std::make_unique<GlibTimer>(interval, true, std::move(callback)));
}

}  // namespace kestrune
