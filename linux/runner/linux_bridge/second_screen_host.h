#pragma once
// The second screen's host side on the bridge: window list, window pictures and stylus input,
// converted between the bridge's messages and the X11 classes that do the work.

#include <memory>

#include "linux/runner/bridge/kestrune_bridge_channels.h"
#include "linux/runner/bridge/kestrune_bridge_messages.h"
#include "linux/runner/linux_bridge/frame_capture_worker.h"
#include "linux/runner/linux_bridge/x11_frame_capture.h"
#include "linux/runner/linux_bridge/x11_stylus_injector.h"
#include "linux/runner/linux_bridge/x11_window_list.h"

namespace kestrune_bridge {

// Bridge integers carry X window ids and picture hashes as the same 64 bits.
KestruneBridgeCapturableWindowInfo* NewBridgeWindowInfo(const CapturableX11Window& window);
FrameCaptureRequest FrameCaptureRequestFromBridge(KestruneBridgeSecondScreenCaptureConfig* config);
KestruneBridgeCapturedWindowFrame* NewBridgeCapturedFrame(const CapturedFrame& frame);
StylusInjectionRequest StylusRequestFromBridge(KestruneBridgeNativeStylusInjectionRequest* request);

// Main thread only, except that captures run on the capture worker.
class SecondScreenHost {
 public:
  SecondScreenHost(X11StylusInjector::LeftButton left_button, OwnWindows own_windows);
  ~SecondScreenHost();  // Shutdown()
  SecondScreenHost(const SecondScreenHost&) = delete;
  SecondScreenHost& operator=(const SecondScreenHost&) = delete;

  // Answer before returning.
  void ListCapturableWindows(KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle);
  void InjectWindowStylusEvent(KestruneBridgeNativeStylusInjectionRequest* request,
                               KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle);
  // Answers null at once while another capture runs or after Shutdown(); otherwise later, from the
  // main loop.
  void CaptureWindowFrame(KestruneBridgeSecondScreenCaptureConfig* config,
                          KestruneBridgeHostSystemBridgeApiResponseHandle* response_handle);

  // Refuses further captures, waits for the running one, ends an open stroke.
  void Shutdown();

 private:
  OwnWindows own_windows_;
  std::shared_ptr<X11FrameCapturer> capturer_;
  FrameCaptureWorker capture_worker_;
  X11StylusInjector stylus_;
};

}  // namespace kestrune_bridge
