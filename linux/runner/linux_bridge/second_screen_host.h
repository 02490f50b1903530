#pragma once
// The second screen's host side on the bridge: window list, window pictures and stylus input,
// converted between the bridge's messages and the X11 classes that do the work.

#include <memory>

#include "linux/runner/bridge/kestrune_bridge_channels.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/frame_capture_worker.h"
#include "linux/runner/linux_bridge/x11_frame_capture.h"
#include "linux/runner/linux_bridge/stylus_stroke_queue.h"
#include "linux/runner/linux_bridge/window_list_worker.h"
#include "linux/runner/linux_bridge/x11_stylus_injector.h"
#include "linux/runner/linux_bridge/x11_window_list.h"

namespace kestrune_bridge {

// Bridge integers carry X window ids and picture hashes as the same 64 bits.
KestruneBridgeCapturableWindowInfo* NewBridgeWindowInfo(const CapturableX11Window& window);
FrameCaptureRequest FrameCaptureRequestFromBridge(KestruneBridgeSecondScreenCaptureConfig* config);
KestruneBridgeCapturedWindowFrame* NewBridgeCapturedFrame(const CapturedFrame& frame);
StylusInjectionRequest StylusRequestFromBridge(KestruneBridgeNativeStylusInjectionRequest* request);

// Main thread only, except that window lists are read on the list worker, captures run on the
// capture worker and queued strokes on the stylus worker.
class SecondScreenHost {
 public:
  SecondScreenHost(X11StylusInjector::LeftButton left_button, OwnWindows own_windows);
  ~SecondScreenHost();  // Shutdown()
  SecondScreenHost(const SecondScreenHost&) = delete;
  SecondScreenHost& operator=(const SecondScreenHost&) = delete;

  // Answers later, from the main loop, once a listing that started after the call is done.
  void ListCapturableWindows(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle);
  // Answers before returning.
  void InjectWindowStylusEvent(KestruneBridgeNativeStylusInjectionRequest* request,
                               KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle);
  // Answers null at once while another capture runs or after Shutdown(); otherwise later, from the
  // main loop.
  void CaptureWindowFrame(KestruneBridgeSecondScreenCaptureConfig* config,
                          KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle);

  // A stroke from the room's network thread: injected in order on the stylus worker. Any thread.
  void QueueStylusStroke(const StylusInjectionRequest& stroke);

  // Refuses further listings, captures and strokes, waits for the running ones, ends an open stroke.
  void Shutdown();

 private:
  OwnWindows own_windows_;
  WindowListWorker window_lister_;
  std::shared_ptr<X11FrameCapturer> capturer_;
  FrameCaptureWorker capture_worker_;
  X11StylusInjector stylus_;
  std::mutex strokes_mutex_;  // guards strokes_ against Shutdown()
  std::unique_ptr<StylusStrokeQueue> strokes_;
};

}  // namespace kestrune_bridge
