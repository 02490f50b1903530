#include "linux/runner/linux_bridge/telemetry_poller.h"

#include <utility>

namespace kestrune_bridge {

TelemetryPoller::TelemetryPoller(Pass pass, std::chrono::milliseconds period, std::chrono::milliseconds idle_after)
    : pass_(std::move(pass)), period_(period), idle_after_(idle_after), thread_([this] { Loop(); }) {}

TelemetryPoller::~TelemetryPoller() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void TelemetryPoller::Request(Answer answer) {
  std::unique_lock<std::mutex> lock(mutex_);
  last_request_ = std::chrono::steady_clock::now();
  if (active_) {
    lock.unlock();
    if (answer) answer();
    return;
  }
  waiting_.push_back(std::move(answer));
  lock.unlock();
  changed_.notify_all();
}

bool TelemetryPoller::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void TelemetryPoller::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // Asleep with no time-out: only a request or the end wakes the thread.
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    active_ = true;
    while (!stopping_) {
      lock.unlock();
      pass_();
      lock.lock();
      std::vector<Answer> answers = std::exchange(waiting_, {});
      lock.unlock();
      for (Answer& answer : answers) {
        if (answer) answer();
      }
      answers.clear();
      lock.lock();
      if (std::chrono::steady_clock::now() - last_request_ >= idle_after_) break;
      changed_.wait_for(lock, period_, [this] { return stopping_; });
    }
    // Decided under the lock, so a request either saw the passes running (and was answered from
    // the cache, keeping them running) or waits for the next wake-up.
    active_ = false;
  }
}

}  // namespace kestrune_bridge
