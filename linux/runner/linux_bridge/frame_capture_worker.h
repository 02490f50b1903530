#pragma once
// Runs window captures off the main thread, one at a time, on one thread that is started with the
// first capture and kept until Stop(): a share captures up to 60 times a second, and a thread for
// each would cost more than the capture's own setup. A request that comes while a capture runs is
// refused at once (the phone asks again on its next tick), never queued.

#include <atomic>
#include <condition_variable>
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
  // Refuses new captures and waits for the one started last, `done` included, then for the thread.
  void Stop();

 private:
  struct Job {
    FrameCaptureRequest request;
    DoneFunction done;
  };
  void Loop();

  CaptureFunction capture_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> pending_;  // handed to the thread, not taken yet
  bool stopping_ = false;
  std::atomic<bool> in_flight_{false};
  std::thread thread_;
};

}  // namespace kestrune_bridge
