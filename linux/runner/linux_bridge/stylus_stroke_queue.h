#pragma once
// Stylus strokes from the room's network thread, injected one after another on a worker of their
// own: injecting asks the X server (window size, stacking) and must not hold the network thread.
// A move waiting behind another move of the same window replaces it, so a slow server sees the
// newest position instead of a growing backlog; presses and lifts are never dropped or reordered.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "linux/runner/linux_bridge/serial_worker.h"
#include "linux/runner/linux_bridge/x11_stylus_injector.h"

namespace kestrune_bridge {

class StylusStrokeQueue {
 public:
  using Inject = std::function<void(const StylusInjectionRequest&)>;

  explicit StylusStrokeQueue(Inject inject);
  // Strokes not injected yet are dropped; the one being injected finishes first.
  ~StylusStrokeQueue();
  StylusStrokeQueue(const StylusStrokeQueue&) = delete;
  StylusStrokeQueue& operator=(const StylusStrokeQueue&) = delete;

  // Any thread; returns at once.
  void Push(const StylusInjectionRequest& stroke);

 private:
  void Drain();

  Inject inject_;
  std::mutex mutex_;
  std::deque<StylusInjectionRequest> pending_;
  bool draining_ = false;  // a drain task is posted or running
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace kestrune_bridge
