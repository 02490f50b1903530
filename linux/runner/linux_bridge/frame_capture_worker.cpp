#include "linux/runner/linux_bridge/frame_capture_worker.h"

#include <utility>

namespace kestrune_bridge {

FrameCaptureWorker::FrameCaptureWorker(CaptureFunction capture) : capture_(std::move(capture)) {}

FrameCaptureWorker::~FrameCaptureWorker() { Stop(); }

bool FrameCaptureWorker::TryStart(const FrameCaptureRequest& request, DoneFunction done) {
  if (stopping_.load()) return false;
  if (in_flight_.exchange(true)) return false;
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (stopping_.load()) {
    in_flight_.store(false);
    return false;
  }
  // The previous capture has cleared its flag, so at most its hand-over is left to wait for.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this, request, done = std::move(done)]() mutable {
    std::optional<CapturedFrame> frame = capture_(request);
    in_flight_.store(false);
    if (done) done(std::move(frame));
  });
  return true;
}

void FrameCaptureWorker::Stop() {
  stopping_.store(true);
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrune_bridge
