#pragma once
// One picture of an X window for the second screen: read through shared memory where the server
// offers it, recognised as unchanged by a hash over every byte, otherwise scaled and JPEG-encoded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune_bridge {

struct FrameCaptureRequest {
  uint64_t window_id = 0;
  int64_t target_width = 0;
  int64_t target_height = 0;
  int64_t jpeg_quality = 0;
  uint64_t previous_frame_hash = 0;  // 0: the phone has no picture yet
};

inline constexpr int64_t kMinCaptureWidth = 64;
inline constexpr int64_t kMaxCaptureWidth = 1920;
inline constexpr int64_t kMinCaptureHeight = 64;
inline constexpr int64_t kMaxCaptureHeight = 1080;
inline constexpr int64_t kMinJpegQuality = 20;
inline constexpr int64_t kMaxJpegQuality = 95;

// Sizes and quality brought into the ranges above (the phone may send anything).
FrameCaptureRequest ClampFrameCaptureRequest(const FrameCaptureRequest& request);

struct CapturedFrame {
  uint64_t window_id = 0;
  std::vector<uint8_t> jpeg_bytes;  // empty for an unchanged picture or a closed window
  int64_t source_width = 0;
  int64_t source_height = 0;
  int64_t encoded_width = 0;
  int64_t encoded_height = 0;
  uint64_t frame_hash = 0;  // never 0 for a picture
  bool is_unchanged = false;
  bool is_window_closed = false;
};

// Keeps one X connection, one shared-memory segment and the scaling and JPEG buffers between
// captures. Not thread-safe: one capture at a time (FrameCaptureWorker sees to that). A capture
// shares its hashing, scaling and encoding in strips with a few helper threads of its own (started
// with the first capture, named like the capture thread), so a full-HD picture does not take one
// core's 15 ms; the strips' JPEGs are joined into one baseline JPEG with restart markers.
class X11FrameCapturer {
 public:
  explicit X11FrameCapturer(std::string display_name = {});
  ~X11FrameCapturer();
  X11FrameCapturer(const X11FrameCapturer&) = delete;
  X11FrameCapturer& operator=(const X11FrameCapturer&) = delete;

  // The request is clamped first. Null when the picture cannot be taken (no display, window wholly
  // off-screen, unsupported pixel format, encoder failure); a closed or hidden window gives the
  // closed frame.
  std::optional<CapturedFrame> Capture(const FrameCaptureRequest& request);

  // Whether pictures come through shared memory (for diagnostics and the benchmark).
  bool using_shared_memory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrune_bridge
