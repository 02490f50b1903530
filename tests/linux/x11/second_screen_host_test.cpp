// The second screen's bridge methods, called by the application's real client over the engine's
// messenger, served by the host's bridge and real X windows.
#include <gtest/gtest.h>

#include <chrono>

#include "app/core/bridge/kestrune_native_bridge.h"
#include "engine/engine_messenger.h"
#include "engine/frame_bytes_shelf.h"
#include "engine/stylus_sink.h"
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/linux/x11/x11_test_windows.h"
#include "tests/support/bridge_await.h"
#include "tests/support/main_loop.h"

namespace kestrune_bridge {
namespace {

namespace app = kestrune::app;
using kestrune::engine::EngineMessenger;
using kestrune_test::Rgb;
using kestrune_test::TestDisplay;

// Joins both ends of the bridge in one process: system_ is the client, bridge_ the host, and
// messenger_ carries calls and answers between them. Pads and commands are fakes, while the X
// display is real.
class SecondScreenHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves bridge_ null, and TearDown still runs; resetting an empty pointer does
    // nothing.
    if (!display_.valid()) GTEST_SKIP() << "no X display to test on";
    auto commands = std::make_shared<kestrune::testing::FakeCommandRunner>();
    bridge_ = std::make_unique<KestruneLinuxBridge>(
        messenger_, UinputPadBackendSeams{.io = std::make_shared<kestrune::testing::FakeUinputIo>(), .commands = commands},
        HostSystemSeams{.commands = commands});
  }
  void TearDown() override {
    // The bridge goes first, then whatever it left on the main loop runs while messenger_ and
    // system_ still exist.
    bridge_.reset();
    kestrune::testing::DrainMainLoop();
  }

  // T has to be named by the caller, since it cannot be deduced from start, which is handed the
  // completion callback to pass on to the bridge method.
  template <typename T, typename Start>
  app::BridgeResult<T> Await(Start start) {
    return kestrune::testing::AwaitBridgeCall<T>(std::move(start));
  }

  // A failed call is recorded here and then looks like an empty answer, so callers check
  // has_value() before they read the frame.
  std::optional<app::CapturedWindowFrame> Capture(const app::SecondScreenCaptureConfig& config) {
    auto r = Await<std::optional<app::CapturedWindowFrame>>(
        [&](auto done) { system_.captureWindowFrame(config, done); });
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::nullopt;
  }

  TestDisplay display_;
  std::shared_ptr<EngineMessenger> messenger_ = std::make_shared<EngineMessenger>();
  // Holds a raw pointer, so messenger_ must be declared above it.
  app::HostSystemBridgeApi system_{messenger_.get()};
  std::unique_ptr<KestruneLinuxBridge> bridge_;
};

TEST_F(SecondScreenHostTest, ListsTheDesktopFirstAndTheWindowsWithTheirIds) {
  const Window w = display_.Create({.x = 10, .y = 10, .width = 320, .height = 240, .net_wm_name = "Cemu 2.0",
                                    .res_name = "cemu", .res_class = "Cemu", .pid = 424242});

  auto windows = Await<std::vector<app::CapturableWindowInfo>>([&](auto done) { system_.listCapturableWindows(done); });

  ASSERT_TRUE(windows.ok());
  ASSERT_FALSE(windows.value().empty());
  EXPECT_EQ(windows.value()[0].windowId, static_cast<int64_t>(display_.root()));
  EXPECT_EQ(windows.value()[0].windowTitle, "Linux Desktop (Full Screen)");
  // Class and instance name differ only in the case of one letter, so swapping the two fields
  // would fail the match.
  const app::CapturableWindowInfo expected{static_cast<int64_t>(w), "Cemu 2.0", "Cemu", "cemu", 320, 240, true, true};
  // Searched for rather than indexed: other windows may be on the display, and only the desktop
  // has a fixed place.
  EXPECT_NE(std::find(windows.value().begin(), windows.value().end(), expected), windows.value().end());
}

TEST_F(SecondScreenHostTest, CapturesAPictureThenAnswersUnchangedWithTheHashItGaveThenClosed) {
  const Window w = display_.Create({.x = 40, .y = 40, .width = 300, .height = 200});
  display_.Fill(w, 0, 0, 300, 200, Rgb{10, 120, 240});
  const int64_t id = static_cast<int64_t>(w);

  // The last value is the hash of the picture the client already has; 0 means it has none, so a
  // full picture must come.
  const auto first = Capture({id, 150, 100, 70, 0});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->windowId, id);
  EXPECT_EQ(first->sourceWidth, 300);
  EXPECT_EQ(first->encodedWidth, 150);
  EXPECT_FALSE(first->isUnchanged);
  // The picture does not travel in the message: the capture worker shelved it under its hash.
  EXPECT_TRUE(first->jpegBytes.empty());
  const auto jpeg = kestrune::engine::TakeShelvedFrameBytes(first->frameHash);
  ASSERT_TRUE(jpeg.has_value());
  ASSERT_GE(jpeg->size(), 2u);
  // 0xff 0xd8 is the start-of-image marker that opens a JPEG.
  EXPECT_EQ((*jpeg)[0], 0xff);
  EXPECT_EQ((*jpeg)[1], 0xd8);

  // The hash travels as a signed integer with the same bits and must come back equal.
  const auto same = Capture({id, 150, 100, 70, first->frameHash});
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->isUnchanged);
  EXPECT_TRUE(same->jpegBytes.empty());
  EXPECT_EQ(same->frameHash, first->frameHash);

  XDestroyWindow(display_.get(), w);
  // Waits until the X server has carried out the destroy, so that the next capture cannot still
  // find the window.
  XSync(display_.get(), False);
  const auto closed = Capture({id, 150, 100, 70, first->frameHash});
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->isWindowClosed);
}

TEST_F(SecondScreenHostTest, StylusEventsAnswerWhetherTheyWereDelivered) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 200, .height = 100});
  // A failed call and an answer of "not delivered" both come back as false.
  auto inject = [&](int64_t window, app::StylusPhase phase) {
    auto r = Await<bool>([&](auto done) { system_.injectWindowStylusEvent({window, 0.5, 0.5, phase, false}, done); });
    return r.ok() && r.value();
  };
  EXPECT_TRUE(inject(static_cast<int64_t>(w), app::StylusPhase::down));
  EXPECT_TRUE(inject(static_cast<int64_t>(w), app::StylusPhase::up));
  const auto pointer = display_.Pointer(w);
  // Positions travel as fractions of the window: 0.5 of 200 by 100 is (100, 50).
  EXPECT_EQ(std::pair(pointer.win_x, pointer.win_y), std::pair(100, 50));
  XDestroyWindow(display_.get(), w);
  XSync(display_.get(), False);
  EXPECT_FALSE(inject(static_cast<int64_t>(w), app::StylusPhase::down));
}

// The room's network thread hands strokes to the host through the engine's stylus sink: they reach
// the window while the main loop does not run.
TEST_F(SecondScreenHostTest, StrokesFromTheStylusSinkReachTheWindowWithoutTheMainLoop) {
  const Window w = display_.Create({.x = 100, .y = 100, .width = 200, .height = 100});
  ASSERT_TRUE(kestrune::engine::HasStylusSink());
  const auto submit = [&](double u, double v, int32_t phase) {
    return kestrune::engine::SubmitStylusStroke(KestruneStylusStroke{static_cast<uint64_t>(w), u, v, phase, 0});
  };
  // Asks the X server over and over instead of running the main loop, because a stroke that needed
  // the loop would then never arrive and the 10 seconds would run out.
  const auto pointerReaches = [&](int x, int y) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto pointer = display_.Pointer(w);
      if (pointer.win_x == x && pointer.win_y == y) return true;
    }
    return false;
  };
  // A true result only says that the sink took the stroke; whether it reached the window is read
  // from the pointer.
  ASSERT_TRUE(submit(0.5, 0.5, 0));
  EXPECT_TRUE(pointerReaches(100, 50));
  ASSERT_TRUE(submit(0.25, 0.5, 1));
  // 0.25 of the width 200 is 50, so this position can only come from the second stroke.
  EXPECT_TRUE(pointerReaches(50, 50));
  ASSERT_TRUE(submit(0.25, 0.5, 2));
  // Closed inside the test to check the sink; the reset in TearDown then finds nothing left to do.
  bridge_.reset();
  EXPECT_FALSE(kestrune::engine::HasStylusSink()) << "the host takes its sink back when it goes";
  XDestroyWindow(display_.get(), w);
}

}  // namespace
}  // namespace kestrune_bridge

namespace kestrune_bridge {
namespace {

TEST_F(SecondScreenHostTest, ClosingWhileACaptureRunsWaitsForItAndTheAnswerStillArrives) {
  std::optional<app::BridgeResult<std::optional<app::CapturedWindowFrame>>> result;
  system_.captureWindowFrame({static_cast<int64_t>(display_.root()), 1280, 720, 85, 0},
                             [&](auto r) { result.emplace(std::move(r)); });
  kestrune::testing::DrainMainLoop();  // the request reaches the bridge, the capture starts

  // Returns only after the running capture has ended. Its answer may still be waiting on the main
  // loop, which is why the loop runs again below, with messenger_ and system_ kept alive by the
  // fixture.
  bridge_.reset();

  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(result->ok());
  // Three layers are checked in turn: the answer arrived, the call succeeded, and it holds a
  // frame.
  ASSERT_TRUE(result->value().has_value());
  EXPECT_EQ(result->value()->encodedWidth, 1280);
}

}  // namespace
}  // namespace kestrune_bridge
