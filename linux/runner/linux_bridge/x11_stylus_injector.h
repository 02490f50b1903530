#pragma once
// Turns the phone's touches on its copy of a shared window into mouse input on the real window.
// A visible point moves the real pointer and presses the virtual mouse's left button; a point
// covered by another window gets synthetic X events instead, so the covering window is not hit.
// Whatever way its points took, a stroke ends with the button released and, when asked, the
// pointer back where it was before the stroke.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "linux/runner/linux_bridge/x11_display.h"

namespace kestrune_bridge {

enum class StylusPhase : int64_t { kDown = 0, kMove = 1, kUp = 2 };

struct StylusInjectionRequest {
  uint64_t window_id = 0;
  double normalized_u = 0;  // 0..1 of the window's width
  double normalized_v = 0;  // 0..1 of the window's height
  int64_t phase = 0;        // a StylusPhase value; others are refused
  bool restore_cursor_on_release = false;
};

class X11StylusInjector {
 public:
  // Presses (true) or releases (false) the left button of the virtual mouse; false when it could
  // not. Empty when there is no virtual mouse: presses then go out as synthetic events.
  using LeftButton = std::function<bool(bool pressed)>;
  // Monotonic time in microseconds.
  using Clock = std::function<int64_t()>;

  // Moves and ups reuse a window size read at most this long ago.
  static constexpr int64_t kGeometryCacheMicros = 250000;
  static constexpr int kMaxChildDepth = 8;
  static constexpr int kMaxVisibilityDepth = 10;

  explicit X11StylusInjector(LeftButton left_button, Clock clock = {}, std::string display_name = {});
  ~X11StylusInjector();
  X11StylusInjector(const X11StylusInjector&) = delete;
  X11StylusInjector& operator=(const X11StylusInjector&) = delete;

  // True when the event was delivered one way or the other.
  bool Inject(const StylusInjectionRequest& request);
  // Ends a stroke left open (button released, pointer restored) and closes the connection.
  void Close();

 private:
  struct Point {
    int x = 0;
    int y = 0;
  };
  bool ReadWindowSize(uint64_t window, bool fresh, int& width, int& height);
  void SendSynthetic(StylusPhase phase, uint64_t target, Point at, Point root_at);
  void WarpTo(uint64_t window, Point at);
  // Releases a real press still held and puts the pointer back; under display_mutex_.
  void FinishRealStroke(bool restore);

  LeftButton left_button_;
  Clock clock_;
  std::string display_name_;

  std::mutex display_mutex_;  // held for a whole call; taken before cursor_mutex_
  std::unique_ptr<X11Display> stylus_display_;
  uint64_t geometry_window_ = 0;
  int32_t geometry_width_ = 0;
  int32_t geometry_height_ = 0;
  int64_t geometry_time_us_ = 0;

  std::mutex cursor_mutex_;
  bool cursor_saved_ = false;
  bool synthetic_stroke_ = false;
  bool real_button_down_ = false;
  int32_t saved_cursor_x_ = 0;
  int32_t saved_cursor_y_ = 0;
};

}  // namespace kestrune_bridge
