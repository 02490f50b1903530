/*
 * Replays a remote stroke on an X window, one Inject call for each down, move or up. A call opens
 * the connection if needed, turns the fractional point into window and root pixels, finds the
 * deepest child there and tests whether the point is uncovered. The down picks the way: a stroke
 * begun covered stays synthetic, while one begun uncovered uses the real pointer and left_button_,
 * with XSendEvent as the fallback. FinishRealStroke clears the held button and saved pointer
 * position at an up, at the next down and in Close. display_mutex_ is held throughout,
 * cursor_mutex_ only briefly around the stroke fields.
 */
#include "linux/runner/linux_bridge/x11_stylus_injector.h"

#include <X11/Xlib.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune_bridge {
namespace {

struct SyntheticKind {
  int type;
  unsigned int state;
  long mask;
};

// The state of an X button or motion event holds the buttons as they were just before it, so a
// press carries 0 and a release or drag carries Button1Mask. The move names two masks, so a client
// that selected either one gets it.
SyntheticKind KindOf(StylusPhase phase) {
  switch (phase) {
    case StylusPhase::kDown:
      return {ButtonPress, 0, ButtonPressMask};
    case StylusPhase::kUp:
      return {ButtonRelease, Button1Mask, ButtonReleaseMask};
    case StylusPhase::kMove:
      break;
  }
  return {MotionNotify, Button1Mask, PointerMotionMask | Button1MotionMask};
}

// The pixel a fraction of the window falls on; the last pixel is size - 1.
int PixelOf(double fraction, int size) {
  // Rounding can reach size itself: with size 200, 0.5 gives 100, but 0.998 and 1.0 both give 200
  // and are cut to 199.
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  return static_cast<int>(std::min<long>(std::lround(size * clamped), size - 1));
}

}  // namespace

X11StylusInjector::X11StylusInjector(LeftButton left_button, Clock clock, std::string display_name)
    : left_button_(std::move(left_button)), clock_(std::move(clock)), display_name_(std::move(display_name)) {
  if (!clock_) clock_ = [] { return static_cast<int64_t>(g_get_monotonic_time()); };
}

X11StylusInjector::~X11StylusInjector() { Close(); }

void X11StylusInjector::Close() {
  std::lock_guard<std::mutex> lock(display_mutex_);
  // The warp back needs the connection, so the stroke is finished before the reset, and XSync
  // makes sure the server has handled it. A later Inject opens a new connection.
  if (stylus_display_) {
    FinishRealStroke(true);
    XSync(stylus_display_->get(), False);
  }
  stylus_display_.reset();
}

bool X11StylusInjector::ReadWindowSize(uint64_t window, bool fresh, int& width, int& height) {
  const int64_t now = clock_();
  // A down passes fresh and so asks the server; moves within the cache time save a round trip but
  // may be scaled by a size that has just changed.
  if (!fresh && geometry_window_ == window && geometry_width_ > 0 && geometry_height_ > 0 &&
      now - geometry_time_us_ <= kGeometryCacheMicros) {
    width = geometry_width_;
    height = geometry_height_;
    return true;
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(stylus_display_->get(), window, &attributes) != 0 && attributes.width > 0 &&
      attributes.height > 0) {
    geometry_window_ = window;
    geometry_time_us_ = now;
    geometry_width_ = attributes.width;
    geometry_height_ = attributes.height;
    width = attributes.width;
    height = attributes.height;
    return true;
  }
  // Zero sizes fail the cache test above, so the next call asks the server again.
  geometry_width_ = 0;
  geometry_height_ = 0;
  return false;
}

void X11StylusInjector::SendSynthetic(StylusPhase phase, uint64_t target, Point at, Point root_at) {
  Display* display = stylus_display_->get();
  const SyntheticKind kind = KindOf(phase);
  XEvent event{};
  auto fill = [&](auto& e) {
    e.type = kind.type;
    e.display = display;
    e.window = target;
    e.root = stylus_display_->root();
    e.subwindow = None;
    e.time = CurrentTime;
    e.x = at.x;
    e.y = at.y;
    e.x_root = root_at.x;
    e.y_root = root_at.y;
    e.state = kind.state;
    e.same_screen = True;
  };
  if (kind.type == MotionNotify) {
    fill(event.xmotion);
    event.xmotion.is_hint = NotifyNormal;
  } else {
    fill(event.xbutton);
    event.xbutton.button = Button1;
  }
  // With propagation True, the server tries the ancestors when no client selected kind.mask on the
  // target itself.
  XSendEvent(display, target, True, kind.mask, &event);
}

void X11StylusInjector::WarpTo(uint64_t window, Point at) {
  Display* display = stylus_display_->get();
  XWarpPointer(display, None, window, 0, 0, 0, 0, at.x, at.y);
  // The press comes through the kernel, not this connection: the pointer must be in place first.
  XSync(display, False);
}

// Copies and clears the stroke fields under the lock, then acts on the copies, so a second call in
// a row releases and warps nothing. With restore false the saved position is dropped without a
// warp.
void X11StylusInjector::FinishRealStroke(bool restore) {
  bool release = false;
  bool warp_back = false;
  Point saved;
  {
    std::lock_guard<std::mutex> lock(cursor_mutex_);
    release = real_button_down_;
    real_button_down_ = false;
    warp_back = restore && cursor_saved_;
    saved = {saved_cursor_x_, saved_cursor_y_};
    cursor_saved_ = false;
    synthetic_stroke_ = false;
  }
  // The button is released outside cursor_mutex_: the virtual mouse takes its own lock.
  if (release && left_button_) left_button_(false);
  if (warp_back) {
    XWarpPointer(stylus_display_->get(), None, stylus_display_->root(), 0, 0, 0, 0, saved.x, saved.y);
  }
}

bool X11StylusInjector::Inject(const StylusInjectionRequest& request) {
  if (request.phase < static_cast<int64_t>(StylusPhase::kDown) ||
      request.phase > static_cast<int64_t>(StylusPhase::kUp)) {
    return false;
  }
  const auto phase = static_cast<StylusPhase>(request.phase);
  std::lock_guard<std::mutex> lock(display_mutex_);
  // Opened on first use. A failed open is not kept, so the next call tries again.
  if (!stylus_display_) {
    auto opened = std::make_unique<X11Display>(display_name_);
    if (!opened->valid()) return false;
    stylus_display_ = std::move(opened);
  }
  Display* display = stylus_display_->get();
  const Window window = static_cast<Window>(request.window_id);
  const Window root = stylus_display_->root();

  int width = 0;
  int height = 0;
  if (!std::isfinite(request.normalized_u) || !std::isfinite(request.normalized_v) ||
      !ReadWindowSize(window, phase == StylusPhase::kDown, width, height)) {
    // An up still ends the stroke, even when its point is useless or the window has gone.
    if (phase == StylusPhase::kUp) {
      FinishRealStroke(true);
      XSync(display, False);
    }
    return false;
  }
  const Point at{PixelOf(request.normalized_u, width), PixelOf(request.normalized_v, height)};

  Point root_at = at;
  Window child = None;
  int tx = 0;
  int ty = 0;
  if (XTranslateCoordinates(display, window, root, at.x, at.y, &tx, &ty, &child)) root_at = {tx, ty};

  // The deepest child under the point: toolkits that give widgets their own windows want the event
  // there.
  Window target = window;
  Point target_at = at;
  // Translating from a window to itself leaves the point alone but reports the child under it; the
  // second call then converts the point to that child's coordinates. A failed step keeps the last
  // good target.
  for (int depth = 0; depth < kMaxChildDepth; ++depth) {
    Window below = None;
    if (!XTranslateCoordinates(display, target, target, target_at.x, target_at.y, &tx, &ty, &below) ||
        below == None || below == target) {
      break;
    }
    if (!XTranslateCoordinates(display, target, below, target_at.x, target_at.y, &tx, &ty, &child)) break;
    target = below;
    target_at = {tx, ty};
  }

  // Visible when walking down from the root along the point reaches the window, not another one.
  bool visible = false;
  {
    Window current = root;
    Point p = root_at;
    for (int depth = 0; depth < kMaxVisibilityDepth; ++depth) {
      Window below = None;
      if (!XTranslateCoordinates(display, current, current, p.x, p.y, &tx, &ty, &below) || below == None) break;
      // A window manager may put the window inside a frame, so the walk can pass root, frame,
      // window. When the request names the root itself, which is nobody's child, only the match on
      // target can succeed.
      if (below == window || below == target) {
        visible = true;
        break;
      }
      if (!XTranslateCoordinates(display, current, below, p.x, p.y, &tx, &ty, &child)) break;
      current = below;
      p = {tx, ty};
    }
  }

  if (phase == StylusPhase::kDown) {
    // A stroke whose up never came is ended before a new one starts.
    FinishRealStroke(false);
  }
  bool real_way = false;
  bool release_held_button = false;
  {
    std::lock_guard<std::mutex> cursor_lock(cursor_mutex_);
    if (phase == StylusPhase::kDown) {
      // Fixed for the whole stroke: later moves stay synthetic even if the window is uncovered
      // meanwhile.
      synthetic_stroke_ = !visible;
      if (visible && request.restore_cursor_on_release) {
        Window root_return = None;
        Window child_return = None;
        int root_x = 0;
        int root_y = 0;
        int win_x = 0;
        int win_y = 0;
        unsigned int mask = 0;
        // Must run before WarpTo, or the saved position would be the stroke's own point.
        if (XQueryPointer(display, root, &root_return, &child_return, &root_x, &root_y, &win_x, &win_y, &mask)) {
          saved_cursor_x_ = root_x;
          saved_cursor_y_ = root_y;
          cursor_saved_ = true;
        }
      }
      real_way = visible;
    } else {
      // A held real press is finished the real way wherever the up lands: the server delivers it to
      // the window that got the press.
      release_held_button = phase == StylusPhase::kUp && real_button_down_;
      // A point that becomes covered during a real stroke sends that move as a synthetic event,
      // without moving the pointer.
      real_way = (visible && !synthetic_stroke_) || release_held_button;
    }
  }

  if (real_way) {
    WarpTo(window, at);
    bool delivered = phase == StylusPhase::kMove;
    // When the button cannot be pressed, real_button_down_ stays false and the press goes out
    // below as a synthetic event; the matching up then does the same.
    if (phase == StylusPhase::kDown && left_button_ && left_button_(true)) {
      std::lock_guard<std::mutex> cursor_lock(cursor_mutex_);
      real_button_down_ = true;
      delivered = true;
    }
    if (phase == StylusPhase::kUp && release_held_button) {
      bool released = false;
      {
        std::lock_guard<std::mutex> cursor_lock(cursor_mutex_);
        // Cleared before the release so that FinishRealStroke below does not release a second
        // time.
        real_button_down_ = false;
      }
      if (left_button_) released = left_button_(false);
      delivered = released;
    }
    if (!delivered) SendSynthetic(phase, target, target_at, root_at);
  } else {
    SendSynthetic(phase, target, target_at, root_at);
    // The window itself gets a copy in its own coordinates, besides the one sent to its child.
    if (target != window) SendSynthetic(phase, window, at, root_at);
  }
  // After a real release only the pointer's return is left to do here.
  if (phase == StylusPhase::kUp) FinishRealStroke(true);
  XSync(display, False);
  return true;
}

}  // namespace kestrune_bridge
