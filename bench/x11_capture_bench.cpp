// One capture of a full-HD window scaled to 1280x720 at quality 85, and the answer for a window
// that has not changed. Run on a display (scripts/with_xvfb.sh); real time is reported because
// the X server's copy happens in its own process.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "linux/runner/linux_bridge/x11_frame_capture.h"

namespace {

using kestrune_bridge::FrameCaptureRequest;
using kestrune_bridge::X11FrameCapturer;

// With the 1280x720 target set in Request, each side shrinks by the same factor of 2/3, so the
// picture keeps its shape.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A window with gradients, hard edges and some noise, like a game or desktop scene.
class BenchWindow {
 public:
  // Both early returns leave display_ null, which is what valid() tests, so the benchmarks must
  // ask valid() before they use the window.
  BenchWindow() {
    if (std::getenv("DISPLAY") == nullptr) return;
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving, resizing or framing the window, so its size stays kWidth
    // by kHeight.
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    // The window has to be mapped before Paint, because what is drawn into an unmapped window is
    // not kept.
    XSync(display_, False);
    Paint(0);
  }
  ~BenchWindow() {
    // Closing the connection also destroys the window, so it needs no call of its own.
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool valid() const { return display_ != nullptr; }
  uint64_t id() const { return window_; }

  void Paint(uint32_t seed) {
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    // The shifts below are an xorshift generator with a fixed start, so the same seed paints the
    // same picture on each run.
    uint32_t noise = 2463534242u ^ seed;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // Integer division keeps the gradient within one byte: x = 960 gives 127 and the last
        // column, 1919, gives 254.
        const uint32_t r = static_cast<uint32_t>(x * 255 / kWidth);
        const uint32_t g = static_cast<uint32_t>(y * 255 / kHeight);
        // Squares of 64 pixels alternate between 200 and 40, plus noise of 0 to 15; the largest
        // sum is 215, so blue does not spill into the green bits.
        const uint32_t b = (((x / 64) + (y / 64)) % 2 == 0 ? 200u : 40u) + (noise & 15u);
        pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = (r << 16) | (g << 8) | b;
      }
    }
    // The image borrows the vector's memory without copying it, and the 0 for bytes per line lets
    // Xlib work out the row length.
    XImage* image = XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, 0);
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XPutImage(display_, window_, gc, image, 0, 0, 0, 0, kWidth, kHeight);
    XFreeGC(display_, gc);
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
    // Waits until the server has carried out the drawing, so a capture that follows finds the
    // finished picture.
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// The window is made on the first call and shared by both benchmarks; nothing repaints it later,
// which BM_UnchangedFrame relies on.
BenchWindow& Window1080p() {
  static BenchWindow window;
  return window;
}

FrameCaptureRequest Request(uint64_t previous_hash) {
  return {.window_id = Window1080p().id(), .target_width = 1280, .target_height = 720, .jpeg_quality = 85,
          .previous_frame_hash = previous_hash};
}

void BM_NewFrame(benchmark::State& state) {
  if (!Window1080p().valid()) {
    state.SkipWithError("no X display");
    return;
  }
  X11FrameCapturer capturer;
  size_t bytes = 0;
  for (auto _ : state) {
    auto frame = capturer.Capture(Request(0));
    // An answer without JPEG bytes ends the run as an error, so the reported time covers captures
    // that produced a picture.
    if (!frame || frame->jpeg_bytes.empty()) {
      state.SkipWithError("capture failed");
      return;
    }
    bytes = frame->jpeg_bytes.size();
  }
  state.counters["jpeg_kib"] = static_cast<double>(bytes) / 1024.0;
  state.counters["shm"] = capturer.using_shared_memory() ? 1 : 0;
}
BENCHMARK(BM_NewFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_UnchangedFrame(benchmark::State& state) {
  if (!Window1080p().valid()) {
    state.SkipWithError("no X display");
    return;
  }
  X11FrameCapturer capturer;
  // Taken outside the timed loop, only to obtain the hash that each later request sends back.
  auto first = capturer.Capture(Request(0));
  if (!first) {
    state.SkipWithError("capture failed");
    return;
  }
  for (auto _ : state) {
    auto frame = capturer.Capture(Request(first->frame_hash));
    if (!frame || !frame->is_unchanged) {
      state.SkipWithError("picture not recognised as unchanged");
      return;
    }
  }
  state.counters["shm"] = capturer.using_shared_memory() ? 1 : 0;
}
BENCHMARK(BM_UnchangedFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
