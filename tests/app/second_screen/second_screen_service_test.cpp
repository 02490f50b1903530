#include "app/core/second_screen/second_screen_service.h"
#include "app/core/di/modules/feature_modules.h"
#include "app/core/second_screen/second_screen_cubit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/manual_timer_scheduler.h"
#include "core/src/second_screen/ktkv_packet_codec.h"
#include "engine/engine_messenger.h"
#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using app::MessageFromValue;
using app::MessageToValue;
using test::FakeBridgeHost;
using Value = engine::EncodableValue;
using namespace std::chrono_literals;

class FakeRoom final : public SecondScreenRoomTransport {
 public:
  void sendRawDatagram(int player, const std::vector<uint8_t>& bytes) override { sent[player].push_back(bytes); }
  void sendFrameDatagrams(const std::vector<int>& players, FrameDatagrams datagrams) override {
    for (int player : players) sent[player].insert(sent[player].end(), datagrams->begin(), datagrams->end());
  }
  std::optional<std::string> sessionKey() const override { return key; }
  std::set<int> connectedPlayerNumbers() const override { return connected; }

  // Frame ids of the KTKV datagrams `player` received, one per fragment.
  std::vector<uint32_t> frameIds(int player) const {
    std::vector<uint32_t> ids;
    if (!sent.count(player)) return ids;
    for (const auto& datagram : sent.at(player)) {
      if (auto fragment = KtkvPacketCodec::parseFragment(datagram)) ids.push_back(fragment->frameId);
    }
    return ids;
  }
  std::vector<nlohmann::json> stateMessages(int player) const {
    std::vector<nlohmann::json> messages;
    if (!sent.count(player)) return messages;
    for (const auto& datagram : sent.at(player)) {
      if (!datagram.empty() && datagram[0] == '{') messages.push_back(nlohmann::json::parse(datagram));
    }
    return messages;
  }

  std::optional<std::string> key = std::string(64, 'a');
  std::set<int> connected = {1, 2};
  std::map<int, std::vector<std::vector<uint8_t>>> sent;
};

CapturableWindowInfo window(int64_t id, std::string title, std::string owner = "app", std::string bundle = "app") {
  return {id, std::move(title), std::move(owner), std::move(bundle), 800, 600, true, false};
}

// A host whose window shows `content`; a frame's JPEG is `jpegSize` bytes, and the host answers
// "unchanged" when asked with the hash of what is on screen, as the real host does.
class SecondScreenTest : public ::testing::Test {
 protected:
  SecondScreenTest() : host(messenger), bridge(&messenger), timers(clock), service(bridge, clock, timers, seq) {
    host.on("captureWindowFrame", [this](const FakeBridgeHost::Args& args) -> std::optional<Value> {
      const auto config = *MessageFromValue<SecondScreenCaptureConfig>(args.at(0));
      if (holdCaptures) return std::nullopt;
      return MessageToValue(frameFor(config));
    });
    host.answer("injectWindowStylusEvent", Value(true));
    service.attachRoomTransport(&room);
  }

  // What the host answers for `config` with the window as it is now.
  CapturedWindowFrame frameFor(const SecondScreenCaptureConfig& config) {
    CapturedWindowFrame frame;
    frame.windowId = config.windowId;
    frame.sourceWidth = 800;
    frame.sourceHeight = 600;
    frame.encodedWidth = config.targetWidth;
    frame.encodedHeight = config.targetHeight;
    frame.frameHash = content;
    frame.isWindowClosed = windowClosed;
    if (config.previousFrameHash != 0 && config.previousFrameHash == content) {
      frame.isUnchanged = true;
    } else if (!windowClosed) {
      frame.jpegBytes.assign(jpegSize(config), 0xAB);
    }
    return frame;
  }

  // Runs one capture step to its end.
  void tick() {
    bool done = false;
    service.captureTickOnce([&] { done = true; });
    ASSERT_TRUE(test::waitFor(done));
  }
  // Moves time on; every timer tick that falls due is run to its end.
  void advance(std::chrono::milliseconds amount) {
    timers.advance(amount);
    settle();
  }
  // Lets every message and reply in flight arrive.
  void settle() { testing::DrainMainLoop(); }

  void openViewer(int player, std::optional<SecondScreenQualityProfile> profile = std::nullopt) {
    service.handleMobileControlMessage({.playerNumber = player, .isViewing = true, .qualityProfile = profile});
    testing::DrainMainLoop();
  }
  void touch(int player, bool active, int x, int y) {
    bool done = false;
    service.handlePlayerTouch(player, DsuTouchPoint{active, 1, x, y}, [&] { done = true; });
    ASSERT_TRUE(test::waitFor(done));
  }
  std::vector<NativeStylusInjectionRequest> injections() {
    std::vector<NativeStylusInjectionRequest> requests;
    for (size_t i = 0; i < host.callCount("injectWindowStylusEvent"); ++i) {
      requests.push_back(host.argument<NativeStylusInjectionRequest>("injectWindowStylusEvent", i));
    }
    return requests;
  }
  std::vector<SecondScreenCaptureConfig> captureConfigs() {
    std::vector<SecondScreenCaptureConfig> configs;
    for (size_t i = 0; i < host.callCount("captureWindowFrame"); ++i) {
      configs.push_back(host.argument<SecondScreenCaptureConfig>("captureWindowFrame", i));
    }
    return configs;
  }

  engine::EngineMessenger messenger;
  FakeBridgeHost host;
  NativeBridgeService bridge;
  ManualClock clock;
  ManualTimerScheduler timers;
  LanSequenceCounter seq;
  FakeRoom room;
  SecondScreenService service;
  int64_t content = 1001;
  bool windowClosed = false;
  bool holdCaptures = false;
  std::function<size_t(const SecondScreenCaptureConfig&)> jpegSize = [](const SecondScreenCaptureConfig&) {
    return size_t{3000};  // three fragments
  };
};

TEST(SecondScreenRulesTest, CapturePeriodFollowsTheProfile) {
  const std::vector<std::pair<SecondScreenQualityProfile, int>> table = {
      {SecondScreenQualityProfile::eco20Fps, 50000},
      {SecondScreenQualityProfile::balanced30Fps, 33333},
      {SecondScreenQualityProfile::smooth60Fps, 16667},
  };
  for (const auto& [profile, period] : table) {
    EXPECT_EQ(SecondScreenService::capturePeriodFor(profile).count(), period) << profile.name();
  }
}

TEST(SecondScreenRulesTest, WindowNamesPickAspectAndTouchMode) {
  using A = SecondScreenAspectRatioPreset;
  using T = SecondScreenTouchMode;
  struct Row {
    CapturableWindowInfo window;
    A aspect;
    T touch;
  };
  const std::vector<Row> table = {
      {window(1, "Game", "Cemu", "cemu"), A::ratio16x9, T::dsuTouchOnly},
      {window(2, "MELONDS 0.9.5"), A::ratio4x3, T::windowStylusClick},
      {window(3, "Pokemon", "Azahar"), A::ratio4x3, T::windowStylusClick},
      {window(4, "x", "x", "org.citra_emu.citra"), A::ratio4x3, T::windowStylusClick},
      {window(5, "DeSmuME"), A::ratio4x3, T::windowStylusClick},
      {window(6, "Lime3DS"), A::ratio4x3, T::windowStylusClick},
      {window(7, "Dolphin", "dolphin-emu"), A::autoAspect, T::windowStylusClick},
      // "cemu" wins over a 4:3 name in the same window.
      {window(8, "citra via cemu"), A::ratio16x9, T::dsuTouchOnly},
  };
  for (const Row& row : table) {
    EXPECT_EQ(SecondScreenService::aspectPresetForWindow(row.window), row.aspect) << row.window.windowTitle;
    EXPECT_EQ(SecondScreenService::touchModeForWindow(row.window), row.touch) << row.window.windowTitle;
  }
}

TEST(SecondScreenRulesTest, FrameIdsStartAtOneAndSkipZero) {
  EXPECT_EQ(SecondScreenService::advanceFrameId(1), 2u);
  EXPECT_EQ(SecondScreenService::advanceFrameId(4294967294u), 4294967295u);
  EXPECT_EQ(SecondScreenService::advanceFrameId(4294967295u), 1u);
}

TEST_F(SecondScreenTest, TimerRunsAtTheProfilesPeriodOnlyWhileSomeoneWatches) {
  service.selectWindow(window(42, "Game"));
  advance(100ms);
  EXPECT_EQ(host.callCount("captureWindowFrame"), 0u) << "standby: nobody watches, nothing is captured";

  openViewer(1, SecondScreenQualityProfile::smooth60Fps);
  EXPECT_EQ(service.currentSnapshot().encodedFps, 60);
  settle();
  EXPECT_EQ(host.callCount("captureWindowFrame"), 1u);  // a start captures at once
  advance(16ms);
  EXPECT_EQ(host.callCount("captureWindowFrame"), 1u);
  advance(1ms);
  EXPECT_EQ(host.callCount("captureWindowFrame"), 2u);

  service.handleMobileControlMessage({.playerNumber = 1, .isViewing = false});
  EXPECT_FALSE(service.currentSnapshot().isActivelyCapturing);
  EXPECT_EQ(service.currentSnapshot().encodedFps, 0);
  const size_t captured = host.callCount("captureWindowFrame");
  advance(100ms);
  EXPECT_EQ(host.callCount("captureWindowFrame"), captured) << "the timer stopped with the last viewer";
}

// Captures are due on the profile's own grid, whatever the timer's millisecond steps and the time a
// capture takes: a source that changes every millisecond gets the profile's rate, no less.
TEST_F(SecondScreenTest, CapturesKeepTheProfilesRateOverSeconds) {
  const std::pair<SecondScreenQualityProfile, size_t> table[] = {
      {SecondScreenQualityProfile::smooth60Fps, 180},
      {SecondScreenQualityProfile::balanced30Fps, 90},
  };
  for (const auto& [profile, perThreeSeconds] : table) {
    SCOPED_TRACE(profile.name());
    service.stopSharing();
    settle();
    service.selectWindow(window(42, "Game"));
    openViewer(1, profile);
    settle();
    const size_t before = host.callCount("captureWindowFrame");
    for (int ms = 0; ms < 3000; ++ms) {
      ++content;  // the window changes all the time
      advance(1ms);
    }
    const size_t captured = host.callCount("captureWindowFrame") - before;
    EXPECT_GE(captured, perThreeSeconds - 1);
    EXPECT_LE(captured, perThreeSeconds + 1);
    service.handleMobileControlMessage({.playerNumber = 1, .isViewing = false});
  }
}

// A capture that takes longer than usual (its threads waited for a processor) is made up for: the
// next one follows at once and the loop keeps its grid, so the profile's rate holds. A stall of
// several periods is not made up with a burst: one capture at once, then the profile's period.
TEST_F(SecondScreenTest, ALateCaptureIsMadeUpButAStallStartsANewGrid) {
  service.selectWindow(window(42, "Game"));
  openViewer(1, SecondScreenQualityProfile::smooth60Fps);
  settle();
  holdCaptures = true;
  // Runs `ms` milliseconds with a window that changes all the time; the n-th capture started here
  // takes durationOf(n) ms. Returns when each capture started (ms from the start).
  const auto run = [&](int ms, const std::function<int(size_t)>& durationOf) {
    std::vector<int> starts;
    int endsAt = -1;
    const auto answer = [&] {
      const size_t last = host.callCount("captureWindowFrame") - 1;
      host.release("captureWindowFrame",
                   MessageToValue(frameFor(host.argument<SecondScreenCaptureConfig>("captureWindowFrame", last))));
      settle();  // a capture due by now starts here
    };
    for (int now = 0; now < ms; ++now) {
      if (endsAt == now) {
        answer();
        endsAt = -1;
      }
      if (endsAt < 0 && host.heldCount("captureWindowFrame") > 0) {
        endsAt = now + std::max(1, durationOf(starts.size()));
        starts.push_back(now);
      }
      ++content;
      advance(1ms);
    }
    if (endsAt >= 0) answer();
    return starts;
  };

  // Every fifth capture takes 35 ms (two periods and a bit), the others 4 ms: 180 in 3 s.
  const std::vector<int> slow = run(3000, [](size_t n) { return n % 5 == 4 ? 35 : 4; });
  EXPECT_GE(slow.size(), 179u);
  EXPECT_LE(slow.size(), 181u);

  // One capture of 100 ms: the next starts when it ends, the one after a period later.
  const std::vector<int> stalled = run(400, [](size_t n) { return n == 3 ? 100 : 4; });
  ASSERT_GE(stalled.size(), 6u);
  EXPECT_EQ(stalled[4] - stalled[3], 100);
  EXPECT_GE(stalled[5] - stalled[4], 16) << "a burst after the stall";
  EXPECT_LE(stalled[5] - stalled[4], 17);
}

TEST_F(SecondScreenTest, FramesGoToTargetedViewersWithIdsFromOne) {
  service.setTargetPlayerNumbers({1});
  service.selectWindow(window(42, "Game"));
  openViewer(1);
  openViewer(2);  // views but is not a target
  settle();
  EXPECT_EQ(room.frameIds(1), (std::vector<uint32_t>{1, 1, 1}));
  content = 1002;
  tick();
  EXPECT_EQ(room.frameIds(1), (std::vector<uint32_t>{1, 1, 1, 2, 2, 2}));
  EXPECT_TRUE(room.frameIds(2).empty());
  EXPECT_FALSE(room.stateMessages(2).empty());  // but still hears the state
  const auto fragment = KtkvPacketCodec::parseFragment(room.sent[1].back());
  ASSERT_TRUE(fragment.has_value());
  EXPECT_EQ(fragment->width, 1280);
  EXPECT_EQ(fragment->height, 720);
}

TEST_F(SecondScreenTest, PreviewOnlyNeverSendsFrames) {
  service.selectWindow(window(42, "Game"));
  service.setDesktopPreviewOpen(true);
  settle();
  content = 1002;
  advance(34ms);  // the next capture is due 33.3 ms after the first
  EXPECT_EQ(host.callCount("captureWindowFrame"), 2u);
  ASSERT_NE(service.previewFrame(), nullptr);
  EXPECT_EQ(service.previewFrame()->size(), 3000u);
  EXPECT_TRUE(room.frameIds(1).empty());
  // The preview took no frame number: the first frame a viewer gets is number 1.
  content = 1003;
  openViewer(1);
  tick();
  EXPECT_EQ(room.frameIds(1), (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(SecondScreenTest, NewViewerGetsAFrameAtOnce) {
  service.selectWindow(window(42, "Game"));
  service.setDesktopPreviewOpen(true);
  settle();
  // Captured for the preview only: nothing cached. The phone that opens its viewer still gets a
  // fresh frame of the unchanged window on the next capture.
  openViewer(1);
  tick();
  EXPECT_EQ(captureConfigs().back().previousFrameHash, 0);
  EXPECT_EQ(room.frameIds(1).size(), 3u);

  // With frames cached, a second phone gets them on the next unchanged capture, not 250 ms later.
  clock.advance(10ms);
  openViewer(2);
  tick();
  EXPECT_EQ(captureConfigs().back().previousFrameHash, content);
  EXPECT_EQ(room.frameIds(2), (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(room.frameIds(1).size(), 6u);

  // Unchanged and recently sent: nothing until 250 ms have passed.
  clock.advance(100ms);
  tick();
  EXPECT_EQ(room.frameIds(1).size(), 6u);
  clock.advance(150ms);
  tick();
  EXPECT_EQ(room.frameIds(1).size(), 9u);
}

TEST_F(SecondScreenTest, OversizeFramesLowerQualityThenSizeUntilTheyFit) {
  // Frames fit only once the JPEG quality is at 45 or less.
  jpegSize = [](const SecondScreenCaptureConfig& config) {
    return config.jpegQuality > 45 ? KtkvPacketCodec::kMaxFrameBytes + 1 : size_t{5000};
  };
  service.selectWindow(window(42, "Game"));
  openViewer(1);
  settle();
  tick();
  tick();
  const auto configs = captureConfigs();
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0].jpegQuality, 85);
  EXPECT_EQ(configs[1].jpegQuality, 65);
  EXPECT_EQ(configs[1].previousFrameHash, 0);  // the same picture is encoded again
  EXPECT_EQ(configs[2].jpegQuality, 45);
  EXPECT_EQ(service.currentSnapshot().frameSizeReductionLevel, 2);
  EXPECT_FALSE(room.frameIds(1).empty());

  // Past the lowest quality the picture shrinks.
  const auto small = SecondScreenService::captureConfigFor(SecondScreenQualityProfile::balanced30Fps, 4, 1, 0);
  EXPECT_EQ(small.jpegQuality, 40);
  EXPECT_EQ(small.targetWidth, 960);
  EXPECT_EQ(small.targetHeight, 540);

  // A new profile starts from its own settings again.
  service.setQualityProfile(SecondScreenQualityProfile::eco20Fps);
  EXPECT_EQ(service.currentSnapshot().frameSizeReductionLevel, 0);
}

TEST_F(SecondScreenTest, QualityStepsBackUpAfterARunOfFramesThatFit) {
  constexpr int kRun = SecondScreenService::kFramesBeforeSteppingUp;
  auto level = [&] { return service.currentSnapshot().frameSizeReductionLevel; };
  // Fresh frames captured until the reduction level changes (at most `limit`): how many it took.
  auto ticksUntilLevelChanges = [&](int limit) {
    const int before = level();
    for (int i = 1; i <= limit; ++i) {
      ++content;
      tick();
      if (level() != before) return i;
    }
    return -1;
  };
  // One noisy frame, then frames that fit only just: the lower setting stays.
  bool noisy = true;
  jpegSize = [&](const SecondScreenCaptureConfig&) {
    return std::exchange(noisy, false) ? KtkvPacketCodec::kMaxFrameBytes + 1 : KtkvPacketCodec::kMaxFrameBytes - 10;
  };
  service.selectWindow(window(42, "Game"));
  openViewer(1);
  settle();
  ASSERT_EQ(level(), 1);
  EXPECT_EQ(ticksUntilLevelChanges(2 * kRun), -1);

  // Then ordinary frames: after a run of them the profile's own setting is back.
  jpegSize = [](const SecondScreenCaptureConfig&) { return size_t{5000}; };
  EXPECT_EQ(ticksUntilLevelChanges(10 * kRun), kRun);
  EXPECT_EQ(level(), 0);
  ++content;
  tick();
  EXPECT_EQ(captureConfigs().back().jpegQuality, 85);

  // Where the better setting really does not fit, a failed try doubles the wait for the next.
  jpegSize = [](const SecondScreenCaptureConfig& config) {
    return config.jpegQuality > 65 ? KtkvPacketCodec::kMaxFrameBytes + 1 : size_t{5000};
  };
  EXPECT_EQ(ticksUntilLevelChanges(1), 1);
  EXPECT_EQ(level(), 1);
  EXPECT_EQ(ticksUntilLevelChanges(10 * kRun), kRun);
  EXPECT_EQ(ticksUntilLevelChanges(1), 1);  // overflows at once
  EXPECT_EQ(level(), 1);
  EXPECT_EQ(ticksUntilLevelChanges(10 * kRun), 2 * kRun);
}

TEST_F(SecondScreenTest, ClosedWindowOrChangedSelectionEndsTheFrame) {
  service.selectWindow(window(42, "Game"));
  openViewer(1);
  settle();
  holdCaptures = true;
  content = 1002;
  bool done = false;
  service.captureTickOnce([&] { done = true; });
  testing::DrainMainLoop();
  service.selectWindow(window(43, "Other"));  // the frame in flight is for the old window
  holdCaptures = false;
  settle();
  const size_t before = room.frameIds(1).size();
  host.release("captureWindowFrame", MessageToValue(CapturedWindowFrame{.windowId = 42, .jpegBytes = {1, 2, 3}}));
  ASSERT_TRUE(test::waitFor(done));
  EXPECT_EQ(room.frameIds(1).size(), before);

  windowClosed = true;
  tick();
  EXPECT_FALSE(service.currentSnapshot().selectedWindow.has_value());
  const size_t captured = host.callCount("captureWindowFrame");
  advance(100ms);
  EXPECT_EQ(host.callCount("captureWindowFrame"), captured) << "no capture of a closed window";
}

TEST_F(SecondScreenTest, TouchesOfViewersBecomeStylusEvents) {
  service.selectWindow(window(42, "Game"));
  touch(1, true, 100, 100);  // not viewing yet: ignored
  EXPECT_TRUE(injections().empty());

  openViewer(1);
  touch(1, true, 2000, 1000);
  touch(1, true, 2000, 1000);  // same place again: nothing
  touch(1, true, 960, 471);
  touch(1, false, 0, 0);
  const auto requests = injections();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].phase, StylusPhase::down);
  EXPECT_DOUBLE_EQ(requests[0].normalizedU, 1.0);
  EXPECT_DOUBLE_EQ(requests[0].normalizedV, 1.0);
  EXPECT_EQ(requests[1].phase, StylusPhase::move);
  EXPECT_DOUBLE_EQ(requests[1].normalizedU, 0.5);
  EXPECT_DOUBLE_EQ(requests[1].normalizedV, 0.5);
  // Lifted where the finger last was, not at the lifting frame's coordinates.
  EXPECT_EQ(requests[2].phase, StylusPhase::up);
  EXPECT_DOUBLE_EQ(requests[2].normalizedU, 0.5);
  for (const auto& request : requests) {
    EXPECT_EQ(request.windowId, 42);
    EXPECT_TRUE(request.restoreCursorOnRelease);
  }

  // Outside the targets, or in DSU touch mode, nothing reaches the window.
  service.setTargetPlayerNumbers({2});
  touch(1, true, 10, 10);
  service.setTargetPlayerNumbers({});
  service.setTouchMode(SecondScreenTouchMode::dsuTouchOnly);
  touch(1, true, 10, 10);
  EXPECT_EQ(injections().size(), 3u);
}

TEST_F(SecondScreenTest, MovesWhileOneIsInFlightCollapseIntoTheNewest) {
  service.selectWindow(window(42, "Game"));
  openViewer(1);
  touch(1, true, 0, 0);
  host.hold("injectWindowStylusEvent");
  service.handlePlayerTouch(1, {true, 1, 100, 100});
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return host.heldCount("injectWindowStylusEvent") == 1; }));
  for (int x : {200, 300, 960}) service.handlePlayerTouch(1, {true, 1, x, 471});
  testing::DrainMainLoop();
  EXPECT_EQ(host.callCount("injectWindowStylusEvent"), 2u);

  host.release("injectWindowStylusEvent", Value(true));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return host.heldCount("injectWindowStylusEvent") == 1; }));
  host.release("injectWindowStylusEvent", Value(true));
  testing::DrainMainLoop();
  const auto requests = injections();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].phase, StylusPhase::move);
  EXPECT_DOUBLE_EQ(requests[2].normalizedU, 0.5);
}

TEST_F(SecondScreenTest, StopSharingIsDoneOnceTheLiftIsAnswered) {
  service.selectWindow(window(42, "Game"));
  openViewer(1);
  touch(1, true, 480, 942);
  host.hold("injectWindowStylusEvent");
  bool done = false;
  service.stopSharing([&] { done = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return host.heldCount("injectWindowStylusEvent") == 1; }));
  EXPECT_FALSE(done) << "done before the host answered the lift";
  host.release("injectWindowStylusEvent", Value(true));
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return done; }));
  EXPECT_EQ(injections().back().phase, StylusPhase::up);
}

TEST_F(SecondScreenTest, ATouchThatIsDownIsAlwaysLifted) {
  struct Case {
    const char* name;
    std::function<void(SecondScreenService&)> action;
  };
  const std::vector<Case> cases = {
      {"stop sharing", [](SecondScreenService& s) { s.stopSharing(); }},
      {"another window", [](SecondScreenService& s) { s.selectWindow(window(43, "Other")); }},
      {"targets narrowed", [](SecondScreenService& s) { s.setTargetPlayerNumbers({2}); }},
      {"viewer closed", [](SecondScreenService& s) { s.handleMobileControlMessage({.playerNumber = 1}); }},
      {"disconnected", [](SecondScreenService& s) { s.handlePlayerDisconnected(1); }},
  };
  for (const Case& c : cases) {
    service.setTargetPlayerNumbers({});
    service.selectWindow(window(42, "Game"));
    openViewer(1);
    touch(1, true, 480, 942);
    const size_t before = host.callCount("injectWindowStylusEvent");
    c.action(service);
    testing::DrainMainLoop();
    const auto requests = injections();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().phase, StylusPhase::up) << c.name;
    EXPECT_EQ(requests.back().windowId, 42) << c.name;
    EXPECT_DOUBLE_EQ(requests.back().normalizedU, 0.25) << c.name;
    EXPECT_DOUBLE_EQ(requests.back().normalizedV, 1.0) << c.name;
  }
}

TEST_F(SecondScreenTest, TargetsAreClampedSortedAndUnique) {
  service.setTargetPlayerNumbers({9, 0, 3, 3});
  EXPECT_EQ(service.currentSnapshot().targetPlayerNumbers, (std::vector<int>{1, 3, 8}));
  EXPECT_TRUE(service.currentSnapshot().isPlayerTargeted(8));
  EXPECT_FALSE(service.currentSnapshot().isPlayerTargeted(2));
  const auto state = room.stateMessages(1).back();
  EXPECT_EQ(state["tp"], nlohmann::json::array({1, 3, 8}));
}

TEST_F(SecondScreenTest, StateBroadcastUsesTheSharedSequence) {
  room.connected.clear();
  service.broadcastStateToPhones();
  EXPECT_TRUE(room.sent.empty());

  service.broadcastStateToPhones(5);  // a player that just joined, connected or not
  ASSERT_EQ(room.sent[5].size(), 1u);
  const std::string text(room.sent[5][0].begin(), room.sent[5][0].end());
  EXPECT_EQ(text, "{\"t\":\"second_screen_state\",\"k\":\"" + std::string(64, 'a') +
                      "\",\"av\":false,\"act\":false,\"wt\":\"\",\"app\":\"\",\"sw\":0,\"sh\":0,\"ar\":\"auto\","
                      "\"qp\":\"balanced30Fps\",\"seq\":1}");

  room.connected = {1, 2};
  room.key.reset();
  service.selectWindow(window(42, "Game", "melonDS"));
  const auto state = room.stateMessages(2).back();
  EXPECT_FALSE(state.contains("k"));
  EXPECT_EQ(state["av"], true);
  EXPECT_EQ(state["wt"], "Game");
  EXPECT_EQ(state["app"], "melonDS");
  EXPECT_EQ(state["sw"], 800);
  EXPECT_EQ(state["ar"], "ratio4x3");
  EXPECT_EQ(state["seq"], 2);
  EXPECT_EQ(room.stateMessages(1).back()["seq"], 2);  // one seq for all recipients
}

TEST_F(SecondScreenTest, WindowListRetriesOnceAndKeepsWhatItKnew) {
  std::vector<CapturableWindowInfo> listed;
  host.on("listCapturableWindows", [&](const FakeBridgeHost::Args&) -> std::optional<Value> {
    engine::EncodableList list;
    for (const auto& w : listed) list.push_back(MessageToValue(w));
    return Value(list);
  });
  auto refresh = [&] {
    bool done = false;
    service.refreshAvailableWindows([&](const auto&) { done = true; });
    for (int i = 0; i < 100 && !done; ++i) {
      testing::DrainMainLoop();
      timers.advance(10ms);
    }
    EXPECT_TRUE(done);
  };
  refresh();
  EXPECT_EQ(host.callCount("listCapturableWindows"), 2u);  // empty twice, 120 ms apart

  listed = {window(1, "Desktop"), window(42, "Game")};
  refresh();
  service.selectWindow(listed[1]);
  listed = {};
  refresh();  // an empty answer keeps the known list, and asks only once
  EXPECT_EQ(host.callCount("listCapturableWindows"), 4u);
  EXPECT_EQ(service.currentSnapshot().availableWindows.size(), 2u);

  CapturableWindowInfo renamed = window(42, "Game (paused)");
  listed = {renamed};
  refresh();
  EXPECT_EQ(service.currentSnapshot().selectedWindow->windowTitle, "Game (paused)");
}

// While the dialog (the desktop preview) is open, windows that open and close show up without a
// refresh by hand, and a shared window that closes ends the share with its name on the screen.
TEST_F(SecondScreenTest, WhileThePreviewIsOpenTheWindowListFollowsTheDesktop) {
  std::vector<CapturableWindowInfo> listed = {window(1, "Desktop"), window(42, "Game")};
  host.on("listCapturableWindows", [&](const FakeBridgeHost::Args&) -> std::optional<Value> {
    engine::EncodableList list;
    for (const auto& w : listed) list.push_back(MessageToValue(w));
    return Value(list);
  });
  service.setDesktopPreviewOpen(true);
  advance(1000ms);
  ASSERT_EQ(service.currentSnapshot().availableWindows.size(), 2u);
  service.selectWindow(listed[1]);
  settle();

  listed = {window(1, "Desktop"), window(43, "Emulator")};
  advance(1000ms);
  const auto& after = service.currentSnapshot();
  ASSERT_EQ(after.availableWindows.size(), 2u);
  EXPECT_EQ(after.availableWindows[1].windowId, 43);
  EXPECT_FALSE(after.selectedWindow.has_value()) << "the shared window is gone";
  EXPECT_EQ(after.closedSharedWindowTitle, "Game");
  service.selectWindow(after.availableWindows[1]);
  EXPECT_EQ(service.currentSnapshot().closedSharedWindowTitle, "");

  // Closed: the list is no longer read.
  service.setDesktopPreviewOpen(false);
  settle();
  const size_t reads = host.callCount("listCapturableWindows");
  advance(3000ms);
  EXPECT_EQ(host.callCount("listCapturableWindows"), reads);
}

TEST_F(SecondScreenTest, TheStateHolderShowsARefreshWhileItRunsAndFollowsTheService) {
  host.hold("listCapturableWindows");
  SecondScreenCubit cubit(std::shared_ptr<SecondScreenService>(&service, [](auto*) {}));
  std::vector<SecondScreenState> seen;
  auto subscription = cubit.listen([&](const SecondScreenState& state) { seen.push_back(state); });
  EXPECT_TRUE(cubit.state().isRefreshingWindows) << "the holder asks for the windows at once";
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return host.heldCount("listCapturableWindows") == 1; }));
  // One window: an empty answer would be asked again after a pause on the manual timers.
  ASSERT_TRUE(host.release("listCapturableWindows",
                           Value(engine::EncodableList{MessageToValue(window(3, "Desktop", "Desktop"))})));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return !cubit.state().isRefreshingWindows; }));

  bool done = false;
  cubit.refreshAvailableWindows([&] { done = true; });
  EXPECT_TRUE(cubit.state().isRefreshingWindows);
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return host.heldCount("listCapturableWindows") == 1; }));
  engine::EncodableList list{MessageToValue(window(7, "melonDS", "melonDS"))};
  ASSERT_TRUE(host.release("listCapturableWindows", Value(list)));
  for (int i = 0; i < 50 && !done; ++i) testing::DrainMainLoop();
  ASSERT_TRUE(done);
  EXPECT_FALSE(cubit.state().isRefreshingWindows);
  ASSERT_EQ(cubit.state().snapshot.availableWindows.size(), 1u);

  cubit.setTargetPlayerNumbers({9, 3, 3});
  EXPECT_EQ(cubit.state().snapshot.targetPlayerNumbers, (std::vector<int>{3, 8})) << "the service's own clamp";
  service.setQualityProfile(SecondScreenQualityProfile::smooth60Fps);  // a change made elsewhere
  testing::DrainMainLoop();
  EXPECT_EQ(cubit.state().snapshot.qualityProfile, SecondScreenQualityProfile::smooth60Fps);

  cubit.close();
  const size_t before = seen.size();
  service.setQualityProfile(SecondScreenQualityProfile::eco20Fps);
  testing::DrainMainLoop();
  EXPECT_EQ(seen.size(), before) << "a closed holder emits nothing";
}

TEST_F(SecondScreenTest, TheModuleBuildsTheHolderOverItsEightRegisteredUseCases) {
  ServiceRegistry registry;
  registry.registerSingleton<NativeBridgeService>(std::shared_ptr<NativeBridgeService>(&bridge, [](auto*) {}));
  registerSecondScreenModule(registry, ShellEnvironment{});
  auto cubit = registry.get<SecondScreenCubit>();
  EXPECT_EQ(cubit, registry.get<SecondScreenCubit>()) << "one holder for the run";
  EXPECT_TRUE(registry.isCreated<RefreshCapturableWindowsUseCase>());
  EXPECT_TRUE(registry.isCreated<SetSecondScreenDesktopPreviewOpenUseCase>());

  cubit->setTargetPlayerNumbers({2});
  EXPECT_EQ(registry.get<SecondScreenService>()->currentSnapshot().targetPlayerNumbers, (std::vector<int>{2}))
      << "the holder reaches the registry's service through the use cases";
  EXPECT_EQ(cubit->state().snapshot.targetPlayerNumbers, (std::vector<int>{2}));
  cubit->close();
  registry.reset();
}

}  // namespace
}  // namespace kestrune
