/*
 * Checks X11 window capture by painting real windows in known colours, capturing them, decoding
 * the JPEG and sampling pixels where the colour is known. Further tests follow the frame hash,
 * which a client sends back so that an unchanged window costs no new picture, and the answers for
 * clipped, hidden and destroyed windows. The last tests need no display: they cover the clamping
 * of requests and the worker that runs captures one at a time on its own thread. That worker takes
 * any capture function, so the tests hand it one they can hold back or observe.
 */
#include "linux/runner/linux_bridge/x11_frame_capture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "linux/runner/linux_bridge/frame_capture_worker.h"
#include "tests/linux/x11/x11_test_windows.h"

namespace kestrune_bridge {
namespace {

using kestrune_test::Rgb;
using kestrune_test::TestDisplay;
using kestrune_test::WindowSpec;

// Pixels lie row after row with no padding, three bytes each: with width 200, At(50, 25) starts at
// byte (25 * 200 + 50) * 3 = 15150. The position is not checked, so callers must stay inside the
// picture.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Decoded by the JPEG library's reading side, as the phone would.
std::optional<Decoded> DecodeJpeg(const std::vector<uint8_t>& jpeg) {
  // Has a single way out, so the handle is destroyed whether or not decoding worked; result stays
  // empty if the header or the pixels cannot be read.
  tjhandle handle = tjInitDecompress();
  Decoded out;
  int subsampling = 0;
  int colorspace = 0;
  std::optional<Decoded> result;
  // The header is read first because the size of the output buffer depends on it.
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colorspace) ==
      0) {
    out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
    // A pitch of 0 means tightly packed rows, which is the layout At() counts on.
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) ==
        0) {
      result = std::move(out);
    }
  }
  tjDestroy(handle);
  return result;
}

// JPEG is lossy; flat areas away from edges stay within a few steps.
void ExpectColourNear(Rgb actual, Rgb expected, const char* where) {
  // Applies to each channel and includes the limits: for a red value of 220, anything from 208 to
  // 232 passes.
  constexpr int kTolerance = 12;
  EXPECT_NEAR(actual.r, expected.r, kTolerance) << where;
  EXPECT_NEAR(actual.g, expected.g, kTolerance) << where;
  EXPECT_NEAR(actual.b, expected.b, kTolerance) << where;
}

// Any two of these differ by far more than the tolerance in at least one channel, so a sample can
// match only one of them.
constexpr Rgb kRed{220, 30, 40};
constexpr Rgb kGreen{20, 200, 60};
constexpr Rgb kBlue{30, 50, 230};
constexpr Rgb kWhite{250, 250, 250};
constexpr Rgb kBlack{0, 0, 0};

class FrameCaptureTest : public testing::Test {
 protected:
  // Red and green on top, blue and white below. The right and lower parts take what is left after
  // the halving, so an odd size leaves no unpainted line: a width of 5 splits into 2 and 3.
  Window QuadrantWindow(int x, int y, int width, int height) {
    const Window w = display_.Create({.x = x, .y = y, .width = width, .height = height});
    display_.Fill(w, 0, 0, width / 2, height / 2, kRed);
    display_.Fill(w, width / 2, 0, width - width / 2, height / 2, kGreen);
    display_.Fill(w, 0, height / 2, width / 2, height - height / 2, kBlue);
    display_.Fill(w, width / 2, height / 2, width - width / 2, height - height / 2, kWhite);
    return w;
  }

  TestDisplay display_;
  // One capturer serves a whole test, so whatever it keeps from one capture is still there for the
  // next. The tests for unchanged and changed pictures depend on that.
  X11FrameCapturer capturer_;
};

TEST_F(FrameCaptureTest, WindowIsScaledToTheRequestedSizeAndDecodesToItsColours) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  const Window w = QuadrantWindow(100, 100, 400, 300);

  // The target has another shape than the window (4:3 to 2:1): the picture is stretched to exactly
  // the requested size, not fitted inside it.
  const auto frame = capturer_.Capture({.window_id = w, .target_width = 200, .target_height = 100,
                                        .jpeg_quality = 90});

  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->window_id, w);
  EXPECT_EQ(frame->source_width, 400);
  EXPECT_EQ(frame->source_height, 300);
  EXPECT_EQ(frame->encoded_width, 200);
  EXPECT_EQ(frame->encoded_height, 100);
  EXPECT_FALSE(frame->is_unchanged);
  EXPECT_FALSE(frame->is_window_closed);
  EXPECT_NE(frame->frame_hash, 0u);
  const auto image = DecodeJpeg(frame->jpeg_bytes);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 200);
  EXPECT_EQ(image->height, 100);
  // The samples are the centres of the four quadrants in the scaled picture, as far from the
  // blurred edges as possible.
  ExpectColourNear(image->At(50, 25), kRed, "top left");
  ExpectColourNear(image->At(150, 25), kGreen, "top right");
  ExpectColourNear(image->At(50, 75), kBlue, "bottom left");
  ExpectColourNear(image->At(150, 75), kWhite, "bottom right");
}

// A window already at the target size is encoded without scaling; taller pictures are encoded in
// strips joined with restart markers: the JPEG library and GdkPixbuf (as on the phone) read it whole.
TEST_F(FrameCaptureTest, WindowAtTheTargetSizeAndAStripedPictureDecodeToTheirColours) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  for (const auto& [width, height] : {std::pair{640, 360}, std::pair{400, 300}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const Window w = QuadrantWindow(0, 0, width, height);
    const auto frame = capturer_.Capture({.window_id = w, .target_width = width, .target_height = height,
                                          .jpeg_quality = 88});
    ASSERT_TRUE(frame.has_value());
    ASSERT_FALSE(frame->jpeg_bytes.empty());
    const auto image = DecodeJpeg(frame->jpeg_bytes);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    ExpectColourNear(image->At(width / 4, height / 4), kRed, "top left");
    ExpectColourNear(image->At(3 * width / 4, height / 4), kGreen, "top right");
    ExpectColourNear(image->At(width / 4, 3 * height / 4), kBlue, "bottom left");
    ExpectColourNear(image->At(3 * width / 4, 3 * height / 4), kWhite, "bottom right");
    // Exact quadrant edges: a strip boundary or a colour bled across rows would show here.
    ExpectColourNear(image->At(width / 4, height / 2 - 4), kRed, "just above the middle");
    // For a height of 360 the two samples are rows 176 and 184, for 300 they are rows 146 and 154.
    ExpectColourNear(image->At(width / 4, height / 2 + 4), kBlue, "just below the middle");

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    ASSERT_NE(loader, nullptr);
    const bool read = gdk_pixbuf_loader_write(loader, frame->jpeg_bytes.data(), frame->jpeg_bytes.size(), nullptr);
    // Closed even when the write failed, since a loader must be closed before its last reference
    // goes; the two results are therefore judged together afterwards.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    EXPECT_TRUE(read && closed);
    // The loader keeps ownership of the pixbuf, so only the loader is released, and only after the
    // last pixel has been read.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), height);
    // Steps by rowstride, because GdkPixbuf may pad its rows beyond width times channels.
    const guchar* bottom_right = gdk_pixbuf_read_pixels(pixbuf) +
                                 static_cast<size_t>(3 * height / 4) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)) +
                                 static_cast<size_t>(3 * width / 4) * static_cast<size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    ExpectColourNear(Rgb{bottom_right[0], bottom_right[1], bottom_right[2]}, kWhite, "bottom right, GdkPixbuf");
    g_object_unref(loader);
    // The next size opens its window at the same place, so this one is removed first.
    XDestroyWindow(display_.get(), w);
    XSync(display_.get(), False);
  }
}

TEST_F(FrameCaptureTest, UnchangedWindowAnswersUnchangedAndAnyPixelChangeDoesNot) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  // A width whose row length is a multiple of a sampling stride would hide most pixels from a
  // sampled hash.
  const Window w = QuadrantWindow(0, 0, 1280, 1024);
  // Carries no previous hash, so it always asks for a picture; the variants below are copies of it
  // with one or two fields changed.
  const FrameCaptureRequest request{.window_id = w, .target_width = 640, .target_height = 512,
                                    .jpeg_quality = 80};
  const auto first = capturer_.Capture(request);
  ASSERT_TRUE(first.has_value());

  FrameCaptureRequest again = request;
  again.previous_frame_hash = first->frame_hash;
  const auto same = capturer_.Capture(again);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->is_unchanged);
  EXPECT_TRUE(same->jpeg_bytes.empty());
  EXPECT_EQ(same->frame_hash, first->frame_hash);
  // An unchanged answer drops only the picture; the sizes are still filled in.
  EXPECT_EQ(same->source_width, 1280);
  EXPECT_EQ(same->encoded_width, 640);

  // Without a previous picture the phone always gets one.
  const auto fresh = capturer_.Capture(request);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->is_unchanged);
  EXPECT_FALSE(fresh->jpeg_bytes.empty());

  // Other settings of the same picture need a new encoding.
  FrameCaptureRequest other_quality = again;
  // The hash still matches, yet the client's copy was made at quality 80, so "unchanged" would
  // leave it with the wrong encoding.
  other_quality.jpeg_quality = 60;
  EXPECT_FALSE(capturer_.Capture(other_quality)->is_unchanged);

  // Corners, and rows inside the bands the rows are hashed in side by side.
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{1279, 1023}, std::pair{641, 3}, std::pair{700, 511},
                             std::pair{5, 897}}) {
    SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
    // Captured anew for each pixel, because the earlier changes stay in the window and would
    // otherwise make the hashes differ by themselves.
    const auto before = capturer_.Capture(request);
    // No quadrant has this colour and no position repeats, so the fill really changes the pixel.
    display_.Fill(w, x, y, 1, 1, Rgb{1, 2, 3});
    FrameCaptureRequest next = request;
    next.previous_frame_hash = before->frame_hash;
    const auto after = capturer_.Capture(next);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->is_unchanged);
    EXPECT_NE(after->frame_hash, before->frame_hash);
    EXPECT_FALSE(after->jpeg_bytes.empty());
  }
}

// A picture that changes right after a new one is hashed, scaled and encoded in one round; one
// that changes after an unchanged answer is hashed first and encoded in a second round. Both must
// carry the window's new pixels, not the strips of an earlier picture.
TEST_F(FrameCaptureTest, AChangedPictureShowsItsNewColoursAfterANewOrAnUnchangedOne) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  const Window w = QuadrantWindow(0, 0, 1280, 720);
  const FrameCaptureRequest request{.window_id = w, .target_width = 640, .target_height = 360,
                                    .jpeg_quality = 80};
  // Carried from step to step: the picture delivered last supplies the hash that the next request
  // is compared with.
  auto last = capturer_.Capture(request);
  ASSERT_TRUE(last.has_value());
  struct Step {
    const char* name;
    bool unchanged_first;  // the phone was told "unchanged" just before the window changes
    Rgb colour;
  };
  // Each colour differs from the one before it in both painted areas, so pixels left over from an
  // earlier step cannot pass.
  for (const Step& step : {Step{"after a new picture", false, kGreen}, Step{"after an unchanged one", true, kBlue},
                           Step{"after a new picture again", false, kWhite}}) {
    SCOPED_TRACE(step.name);
    FrameCaptureRequest next = request;
    next.previous_frame_hash = last->frame_hash;
    if (step.unchanged_first) {
      const auto same = capturer_.Capture(next);
      ASSERT_TRUE(same.has_value());
      ASSERT_TRUE(same->is_unchanged);
    }
    // The top left quadrant and a band across the lower strips take the new colour.
    display_.Fill(w, 0, 0, 640, 360, step.colour);
    // The picture is half the window's size: this band covers rows 280 to 329 and columns 320 to
    // 639 there, and (480, 305) is its centre.
    display_.Fill(w, 640, 560, 640, 100, step.colour);
    last = capturer_.Capture(next);
    ASSERT_TRUE(last.has_value());
    ASSERT_FALSE(last->is_unchanged);
    const auto decoded = DecodeJpeg(last->jpeg_bytes);
    ASSERT_TRUE(decoded.has_value());
    ExpectColourNear(decoded->At(160, 90), step.colour, "top left");
    ExpectColourNear(decoded->At(480, 305), step.colour, "lower band");
    // Never repainted, so a strip put in the wrong place would show here.
    ExpectColourNear(decoded->At(160, 270), kBlue, "bottom left, unchanged");
  }
}

TEST_F(FrameCaptureTest, WindowPartlyOffScreenIsCapturedClippedWithTheRestBlack) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  const int screen_width = DisplayWidth(display_.get(), 0);
  // Only the first 100 of the 400 columns are on the screen. The target equals the window size, so
  // column 50 is a visible pixel and column 300 one beyond the edge.
  const Window w = display_.Create({.x = screen_width - 100, .y = 50, .width = 400, .height = 200});
  display_.Fill(w, 0, 0, 400, 200, kGreen);

  const auto frame = capturer_.Capture({.window_id = w, .target_width = 400, .target_height = 200,
                                        .jpeg_quality = 90});

  ASSERT_TRUE(frame.has_value());
  // The full width is reported, not the visible 100 columns, so positions in the picture still
  // match positions in the window.
  EXPECT_EQ(frame->source_width, 400);
  const auto image = DecodeJpeg(frame->jpeg_bytes);
  ASSERT_TRUE(image.has_value());
  ExpectColourNear(image->At(50, 100), kGreen, "on screen");
  ExpectColourNear(image->At(300, 100), kBlack, "off screen");
}

TEST_F(FrameCaptureTest, DesktopIsCapturedWhole) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  const auto frame = capturer_.Capture({.window_id = display_.root(), .target_width = 320, .target_height = 180,
                                        .jpeg_quality = 50});
  ASSERT_TRUE(frame.has_value());
  // Giving the root window's id selects the whole screen. The colours are not checked, since the
  // test does not paint the desktop.
  EXPECT_EQ(frame->source_width, DisplayWidth(display_.get(), 0));
  EXPECT_EQ(frame->source_height, DisplayHeight(display_.get(), 0));
  EXPECT_FALSE(frame->jpeg_bytes.empty());
}

TEST_F(FrameCaptureTest, HiddenOrDestroyedWindowAnswersClosed) {
  KESTRUNE_REQUIRE_DISPLAY(display_);
  // Exists but was never mapped, so it has no pixels to read; it has to get the same answer as a
  // window that is gone.
  const Window hidden = display_.Create({.map = false});
  const Window destroyed = display_.Create({});
  XDestroyWindow(display_.get(), destroyed);
  XSync(display_.get(), False);
  for (Window w : {hidden, destroyed}) {
    // The non-zero previous hash shows that "closed" takes precedence over the comparison and that
    // the old hash is not echoed back.
    const auto frame = capturer_.Capture({.window_id = w, .target_width = 100, .target_height = 100,
                                          .jpeg_quality = 50, .previous_frame_hash = 7});
    // Closed is an answer of its own, not a failed capture: a frame is returned and names the
    // window it is about.
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->is_window_closed);
    EXPECT_EQ(frame->window_id, w);
    EXPECT_EQ(frame->source_width, 0);
    EXPECT_EQ(frame->encoded_width, 0);
    EXPECT_EQ(frame->frame_hash, 0u);
    EXPECT_TRUE(frame->jpeg_bytes.empty());
  }
}

TEST(FrameCaptureClampTest, SizesAndQualityAreBroughtIntoRange) {
  struct Case {
    int64_t width, height, quality;
    int64_t want_width, want_height, want_quality;
  };
  // Width is held to 64 to 1920, height to 64 to 1080 and quality to 20 to 95. Each is limited by
  // itself, so 4000 by 3000 becomes 1920 by 1080 and does not keep its shape.
  const Case cases[] = {
      {0, 0, 0, 64, 64, 20},
      {-5, -1, -100, 64, 64, 20},
      {4000, 3000, 100, 1920, 1080, 95},
      {1280, 720, 85, 1280, 720, 85},
  };
  for (const Case& c : cases) {
    const auto out = ClampFrameCaptureRequest({.window_id = 9, .target_width = c.width, .target_height = c.height,
                                               .jpeg_quality = c.quality, .previous_frame_hash = 5});
    EXPECT_EQ(out.target_width, c.want_width);
    EXPECT_EQ(out.target_height, c.want_height);
    EXPECT_EQ(out.jpeg_quality, c.want_quality);
    // The window and the previous hash must pass through untouched, or the answer would concern
    // another window or picture.
    EXPECT_EQ(out.window_id, 9u);
    EXPECT_EQ(out.previous_frame_hash, 5u);
  }
}

TEST(FrameCaptureWorkerTest, OneCaptureAtATimeAndNoneAfterStop) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  bool done = false;
  std::optional<CapturedFrame> delivered;
  // Blocks until the test sets release, which guarantees that the first capture is still
  // unfinished when the second start is tried. The worker is declared after the state it captures
  // by reference and is therefore destroyed before it.
  FrameCaptureWorker worker([&](const FrameCaptureRequest& request) -> std::optional<CapturedFrame> {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
    CapturedFrame frame;
    frame.window_id = request.window_id;
    return frame;
  });
  auto on_done = [&](std::optional<CapturedFrame> frame) {
    std::lock_guard<std::mutex> lock(mutex);
    delivered = std::move(frame);
    done = true;
    cv.notify_all();
  };

  ASSERT_TRUE(worker.TryStart({.window_id = 1}, on_done));
  EXPECT_FALSE(worker.TryStart({.window_id = 2}, on_done)) << "a second capture must be refused while one runs";
  {
    std::unique_lock<std::mutex> lock(mutex);
    release = true;
    cv.notify_all();
    // Waiting gives up the mutex, which the capture needs to see release and on_done needs to
    // store the frame.
    cv.wait(lock, [&] { return done; });
  }
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(delivered->window_id, 1u);

  // Once the capture has handed its frame over, the next one may start.
  done = false;
  // release is still true, so this capture runs through without being held back.
  EXPECT_TRUE(worker.TryStart({.window_id = 3}, on_done));
  worker.Stop();  // waits for the capture and its hand-over
  // Read without waiting or locking: this holds only if Stop() returns after on_done has finished,
  // which is the point of the check.
  EXPECT_TRUE(done);
  EXPECT_EQ(delivered->window_id, 3u);
  EXPECT_FALSE(worker.TryStart({.window_id = 4}, on_done));
}

// A share captures up to 60 times a second: every capture runs on the same thread, not on one made
// for it, and that thread has a name of its own (its CPU time is told apart by it).
TEST(FrameCaptureWorkerTest, EveryCaptureRunsOnOneNamedThread) {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<pid_t> threads;  // kernel thread ids: a library thread id may be reused by the next thread
  std::set<std::string> names;
  int done = 0;
  FrameCaptureWorker worker([&](const FrameCaptureRequest& request) -> std::optional<CapturedFrame> {
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(gettid());
    // Linux limits thread names to 16 bytes with the terminator; the expected name, at 15
    // characters, just fits.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    names.insert(name);
    CapturedFrame frame;
    frame.window_id = request.window_id;
    return frame;
  });
  for (uint64_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(worker.TryStart({.window_id = i}, [&](std::optional<CapturedFrame>) {
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      cv.notify_all();
    }));
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for each hand-over keeps the captures one after another. The next TryStart follows
    // at once, so it would sometimes be refused if the worker became free only after calling back.
    cv.wait(lock, [&] { return done == static_cast<int>(i) + 1; });  // free again before the hand-over
  }
  // Once the worker has stopped, nothing else touches the two sets, so they are read below without
  // the mutex.
  worker.Stop();
  EXPECT_EQ(threads.size(), 1u);
  // One thread alone would also be seen if the captures ran on the caller's, so that case is ruled
  // out separately.
  EXPECT_EQ(threads.count(gettid()), 0u);
  EXPECT_EQ(names, std::set<std::string>{"kestrune-frames"});
  EXPECT_FALSE(worker.TryStart({.window_id = 99}, nullptr)) << "none after Stop";
}

}  // namespace
}  // namespace kestrune_bridge
