/*
 * Push stores strokes under the mutex and posts one Drain task when none is active; Drain takes
 * them from the front and injects each with the mutex released.
 */
#include "linux/runner/linux_bridge/stylus_stroke_queue.h"

namespace kestrune_bridge {

StylusStrokeQueue::StylusStrokeQueue(Inject inject)
    : inject_(std::move(inject)), worker_(std::make_unique<SerialWorker>()) {}

StylusStrokeQueue::~StylusStrokeQueue() { worker_.reset(); }

void StylusStrokeQueue::Push(const StylusInjectionRequest& stroke) {
  std::lock_guard lock(mutex_);
  const auto move = static_cast<int64_t>(StylusPhase::kMove);
  if (stroke.phase == move && !pending_.empty() && pending_.back().phase == move &&
      pending_.back().window_id == stroke.window_id) {
    pending_.back() = stroke;
  } else {
    pending_.push_back(stroke);
  }
  if (draining_) return;
  draining_ = true;
  worker_->Post([this] { Drain(); });
}

void StylusStrokeQueue::Drain() {
  for (;;) {
    StylusInjectionRequest next;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        // Cleared under the same lock that saw the queue empty, so a concurrent Push either lands
        // before this check or posts a new drain.
        draining_ = false;
        return;
      }
      next = pending_.front();
      pending_.pop_front();
    }
    inject_(next);
  }
}

}  // namespace kestrune_bridge
