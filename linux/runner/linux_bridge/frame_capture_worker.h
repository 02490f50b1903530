#pragma once
// Runs window captures off the main thread, one at a time: a request that comes while a capture
// runs is refused at once (the phone asks again on its next tick), never queued.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "linux/runner/linux_bridge/x11_frame_capture.h"

namespace kestrune_bridge {

class FrameCaptureWorker {
 public:
  using CaptureFunction = std::function<std::optional<CapturedFrame>(const FrameCaptureRequest&)>;
  // Called on the worker thread once the capture is over and the next one may start; it should
  // only hand the result to the main loop.
  using DoneFunction = std::function<void(std::optional<CapturedFrame>)>;

  explicit FrameCaptureWorker(CaptureFunction capture);
  ~FrameCaptureWorker();  // Stop()
  FrameCaptureWorker(const FrameCaptureWorker&) = delete;
  FrameCaptureWorker& operator=(const FrameCaptureWorker&) = delete;

  // False, without calling `done`, when stopping or while another capture runs.
  bool TryStart(const FrameCaptureRequest& request, DoneFunction done);
  // Refuses new captures and waits for the running one, `done` included.
  void Stop();
  bool in_flight() const { return in_flight_.load(); }

 private:
  CaptureFunction capture_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> in_flight_{false};
  std::mutex thread_mutex_;
  std::thread thread_;
};

}  // namespace kestrune_bridge
