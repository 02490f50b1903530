#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kestrune {

// A scheduled timer. The handle owns it: destroying the handle cancels the timer, so a callback
// never outlives the object that scheduled it. Move-only; a default handle holds no timer.
class TimerHandle {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
  };

  TimerHandle() = default;
  explicit TimerHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ~TimerHandle() { cancel(); }
  TimerHandle(TimerHandle&&) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      impl_ = std::move(other.impl_);
    }
    return *this;
  }
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;

  // Stops the timer; safe from inside its own callback.
  void cancel() {
    if (impl_) impl_->cancel();
  }
  // True until a one-shot timer has fired or the timer was cancelled.
  bool isActive() const { return impl_ && impl_->isActive(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// One-shot and periodic timers on the main loop. Services take this seam so tests can drive time
// by hand (ManualTimerScheduler) instead of waiting.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  // Runs `callback` once after `delay` (0 = at the next turn of the loop).
  virtual TimerHandle oneShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // Runs `callback` every `interval` (at least 1 ms) until cancelled; the first run is one interval
  // from now.
  virtual TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
};

}  // namespace kestrune
