#include "linux/runner/linux_bridge/frame_capture_worker.h"

#include <pthread.h>

#include <utility>

namespace kestrune_bridge {

FrameCaptureWorker::FrameCaptureWorker(CaptureFunction capture) : capture_(std::move(capture)) {}

FrameCaptureWorker::~FrameCaptureWorker() { Stop(); }

bool FrameCaptureWorker::TryStart(const FrameCaptureRequest& request, DoneFunction done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || in_flight_.load()) return false;
  in_flight_.store(true);
  pending_ = Job{request, std::move(done)};
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  wake_.notify_one();
  return true;
}

void FrameCaptureWorker::Loop() {
  // Named, so its share of the CPU can be told apart from the main thread's (top -H, /proc).
  pthread_setname_np(pthread_self(), "kestrune-frames");
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    if (!pending_) return;  // stopping, and the last capture is over
    Job job = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    std::optional<CapturedFrame> frame = capture_(job.request);
    in_flight_.store(false);
    if (job.done) job.done(std::move(frame));
    lock.lock();
  }
}

void FrameCaptureWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No capture starts a thread once stopping is set, so the thread is read safely here.
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrune_bridge
