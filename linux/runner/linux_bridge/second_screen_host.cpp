/*
 * Serves the bridge's second-screen calls: listing windows, capturing frames and injecting stylus
 * input. Listing and capturing run on workers that post their replies to the main loop, and a
 * reference keeps each response handle alive until then. Bridge stylus requests are injected and
 * answered on the calling thread, while queued strokes pass through a StylusStrokeQueue; both end
 * in the same injector. Shutdown therefore stops the workers and empties out the queue before it
 * closes the injector.
 */
#include "linux/runner/linux_bridge/second_screen_host.h"

#include <glib.h>

#include <optional>
#include <utility>

#include "engine/encodable_value.h"
#include "engine/frame_bytes_shelf.h"
#include "linux/runner/bridge/kestrune_bridge_message_codec.h"
#include "linux/runner/linux_bridge/serial_worker.h"

namespace kestrune_bridge {
namespace {

using SystemHandle = KestruneBridgeHostSystemBridgeApiResponseHandle;

// Handed from the capture worker to the main loop, which answers with it once.
struct PendingFrameReply {
  SystemHandle* response_handle;  // one reference
  std::optional<CapturedFrame> frame;
};

// Owns everything it is handed: the frame, the struct and the handle's reference, which is
// released only after the response has used the handle.
void AnswerFrameOnMainThread(gpointer data) {
  auto* pending = static_cast<PendingFrameReply*>(data);
  KestruneBridgeCapturedWindowFrame* message =
      pending->frame ? NewBridgeCapturedFrame(*pending->frame) : nullptr;
  kestrune_bridge_host_system_bridge_api_respond_capture_window_frame(pending->response_handle, message);
  if (message != nullptr) g_object_unref(message);
  g_object_unref(pending->response_handle);
  delete pending;
}

}  // namespace

// Returns a new object whose reference belongs to the caller, who must unref it.
KestruneBridgeCapturableWindowInfo* NewBridgeWindowInfo(const CapturableX11Window& window) {
  return kestrune_bridge_capturable_window_info_new(
      static_cast<int64_t>(window.window_id), window.window_title.c_str(), window.owner_app_name.c_str(),
      window.bundle_or_exe_id.c_str(), window.width, window.height, window.is_on_screen,
      window.is_emulator_candidate);
}

// Window ids and hashes are unsigned here but cross the bridge as int64_t. The casts keep the
// bits: a hash of 0xFFFFFFFFFFFFFFFF travels as -1 and comes back unchanged, so it still compares
// equal to the earlier frame's.
FrameCaptureRequest FrameCaptureRequestFromBridge(KestruneBridgeSecondScreenCaptureConfig* config) {
  return {
      .window_id = static_cast<uint64_t>(kestrune_bridge_second_screen_capture_config_get_window_id(config)),
      .target_width = kestrune_bridge_second_screen_capture_config_get_target_width(config),
      .target_height = kestrune_bridge_second_screen_capture_config_get_target_height(config),
      .jpeg_quality = kestrune_bridge_second_screen_capture_config_get_jpeg_quality(config),
      .previous_frame_hash =
          static_cast<uint64_t>(kestrune_bridge_second_screen_capture_config_get_previous_frame_hash(config)),
  };
}

// Returns a new reference for the caller to release. For a frame from CaptureWindowFrame the byte
// vector is already empty, so the message carries length 0 and the frame hash under which the
// picture was shelved.
KestruneBridgeCapturedWindowFrame* NewBridgeCapturedFrame(const CapturedFrame& frame) {
  return kestrune_bridge_captured_window_frame_new(
      static_cast<int64_t>(frame.window_id), frame.jpeg_bytes.data(), frame.jpeg_bytes.size(), frame.source_width,
      frame.source_height, frame.encoded_width, frame.encoded_height, static_cast<int64_t>(frame.frame_hash),
      frame.is_unchanged, frame.is_window_closed);
}

StylusInjectionRequest StylusRequestFromBridge(KestruneBridgeNativeStylusInjectionRequest* request) {
  return {
      .window_id = static_cast<uint64_t>(kestrune_bridge_native_stylus_injection_request_get_window_id(request)),
      .normalized_u = kestrune_bridge_native_stylus_injection_request_get_normalized_u(request),
      .normalized_v = kestrune_bridge_native_stylus_injection_request_get_normalized_v(request),
      .phase = static_cast<int64_t>(kestrune_bridge_native_stylus_injection_request_get_phase(request)),
      .restore_cursor_on_release =
          kestrune_bridge_native_stylus_injection_request_get_restore_cursor_on_release(request) != FALSE,
  };
}

// The lister copies own_windows_ and the capture worker copies capturer_, so both members must be
// declared, and so initialized, before the workers that use them. The stroke queue captures this
// and calls stylus_, which is why the queue has to be gone before the injector is closed.
SecondScreenHost::SecondScreenHost(X11StylusInjector::LeftButton left_button, OwnWindows own_windows)
    : own_windows_(std::move(own_windows)),
      window_lister_([own = own_windows_] { return ListCapturableX11Windows(own); }),
      capturer_(std::make_shared<X11FrameCapturer>()),
      capture_worker_([capturer = capturer_](const FrameCaptureRequest& request) { return capturer->Capture(request); }),
      stylus_(std::move(left_button)),
      strokes_(std::make_unique<StylusStrokeQueue>(
          [this](const StylusInjectionRequest& stroke) { stylus_.Inject(stroke); })) {}

// Shutdown may already have run by now, so its steps have to tolerate a second call; the stroke
// queue is then null and its reset does nothing.
SecondScreenHost::~SecondScreenHost() { Shutdown(); }

void SecondScreenHost::QueueStylusStroke(const StylusInjectionRequest& stroke) {
  // Held across the push, so Shutdown cannot take the queue away between the test and the call.
  // Strokes that arrive after that are dropped silently.
  std::lock_guard lock(strokes_mutex_);
  if (strokes_) strokes_->Push(stroke);
}

void SecondScreenHost::Shutdown() {
  window_lister_.Stop();
  capture_worker_.Stop();
  {
    std::unique_ptr<StylusStrokeQueue> strokes;
    {
      std::lock_guard lock(strokes_mutex_);
      // Emptying the member under the lock makes later callers see null, while the slow
      // destruction happens without blocking them.
      strokes = std::move(strokes_);
    }
    strokes.reset();  // outside the lock: the stroke being injected finishes first
  }
  // Comes last because strokes still finishing in the queue use the injector.
  stylus_.Close();
}

void SecondScreenHost::ListCapturableWindows(SystemHandle* response_handle) {
  // Held until answered; a request the worker drops at shutdown releases it too.
  std::shared_ptr<SystemHandle> handle(static_cast<SystemHandle*>(g_object_ref(response_handle)),
                                       [](SystemHandle* h) { g_object_unref(h); });
  window_lister_.Request([handle](const std::vector<CapturableX11Window>& windows) {
    // The windows are copied into the posted closure because it runs later, when the worker's
    // vector may be gone. Both closures share the handle, and whichever is destroyed last releases
    // it.
    PostToMainThread([handle, windows] {
      kestrune::engine::EncodableList list;
      for (const CapturableX11Window& window : windows) {
        KestruneBridgeCapturableWindowInfo* info = NewBridgeWindowInfo(window);
        list.push_back(MessageValue(info));
        g_object_unref(info);
      }
      const kestrune::engine::EncodableValue value(std::move(list));
      kestrune_bridge_host_system_bridge_api_respond_list_capturable_windows(handle.get(), &value);
    });
  });
}

void SecondScreenHost::InjectWindowStylusEvent(KestruneBridgeNativeStylusInjectionRequest* request,
                                               SystemHandle* response_handle) {
  // Answered before returning, so the handle needs no extra reference. The injector's result goes
  // back as the reply.
  const bool delivered = stylus_.Inject(StylusRequestFromBridge(request));
  kestrune_bridge_host_system_bridge_api_respond_inject_window_stylus_event(response_handle, delivered);
}

void SecondScreenHost::CaptureWindowFrame(KestruneBridgeSecondScreenCaptureConfig* config,
                                          SystemHandle* response_handle) {
  // This reference travels with the request: into the worker's callback, on into
  // PendingFrameReply, and out in AnswerFrameOnMainThread.
  auto* handle = static_cast<SystemHandle*>(g_object_ref(response_handle));
  const bool started = capture_worker_.TryStart(
      FrameCaptureRequestFromBridge(config), [handle](std::optional<CapturedFrame> frame) {
        // The picture goes to the application on the shelf, still on this worker; the UI thread
        // answers with the frame's other fields only (see engine/frame_bytes_shelf.h).
        if (frame && !frame->jpeg_bytes.empty()) {
          // Shelved before the reply is scheduled, so the picture is already there when the
          // application receives the hash. The exchange leaves the frame's own bytes empty, which
          // keeps them out of the message.
          kestrune::engine::ShelveCapturedFrameBytes(static_cast<int64_t>(frame->frame_hash),
                                                     std::exchange(frame->jpeg_bytes, {}));
        }
        // GLib allows adding an idle source from any thread; the callback then runs once on the
        // main loop and deletes the struct.
        g_idle_add_once(AnswerFrameOnMainThread, new PendingFrameReply{handle, std::move(frame)});
      });
  if (!started) {
    // A refused start relies on the callback not running, so the reference is given back here and
    // the request is answered at once with no frame, through the caller's own handle.
    g_object_unref(handle);
    kestrune_bridge_host_system_bridge_api_respond_capture_window_frame(response_handle, nullptr);
  }
}

}  // namespace kestrune_bridge
