/*
 * Drives the Linux bridge through the messenger calls the application itself makes, with a
 * recording uinput device and a scripted command runner behind it. Requests go out through the two
 * host APIs, while rumble and health events come back to a recording application on the same
 * messenger. Replies and events need the main loop, so a test has to run it before it looks at
 * what was recorded. The fake device and runner are shared with the bridge, which lets a test
 * change the host's state under a running bridge and inspect the devices after the bridge is gone.
 */
#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"
#include "linux/runner/linux_bridge/virtual_keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "app/core/bridge/kestrune_native_bridge.h"
#include "engine/engine_messenger.h"
#include "tests/support/fake_uinput_io.h"
#include "tests/support/bridge_await.h"
#include "tests/support/main_loop.h"

namespace kestrune_bridge {
namespace {

namespace app = kestrune::app;
using kestrune::engine::EngineMessenger;
using kestrune::testing::DrainMainLoop;
using kestrune::testing::FakeCommandRunner;
using kestrune::testing::FakeUinputDevice;
using kestrune::testing::FakeUinputIo;
using kestrune::testing::RunMainLoopUntil;

struct RecordingApplication : app::VirtualControllerUiApi {
  // Set by a test that needs the order of events and replies; the test's reply callback writes to
  // the same vector. It points at a local of that test, so it has to be cleared before that local
  // goes away. Null records no order.
  std::vector<std::string>* order = nullptr;
  std::vector<app::NativeRumbleEvent> rumbles;
  std::vector<app::NativeDriverHealth> health_events;
  std::optional<app::BridgeCallError> onControllerRumble(const app::NativeRumbleEvent& e) override {
    rumbles.push_back(e);
    return std::nullopt;
  }
  std::optional<app::BridgeCallError> onPlayerLedUpdated(const app::NativePlayerLedEvent&) override {
    return std::nullopt;
  }
  std::optional<app::BridgeCallError> onDriverHealthChanged(const app::NativeDriverHealth& e) override {
    health_events.push_back(e);
    if (order != nullptr) order->push_back("event");
    return std::nullopt;
  }
};

class LinuxBridgeTest : public ::testing::Test {
 protected:
  LinuxBridgeTest() {
    // The application's handlers are registered before the bridge exists, so an event sent during
    // its start would already find them.
    app::VirtualControllerUiApi::setUp(messenger_.get(), &application_);
    bridge_ = std::make_unique<KestruneLinuxBridge>(messenger_, UinputPadBackendSeams{.io = io_, .commands = runner_});
    // The deck's keyboard is made at start on its worker; until its set-up has named it, it would
    // pass for a gamepad among the devices.
    keyboardMade_ = KeyboardMade();
  }
  ~LinuxBridgeTest() override {
    // The bridge goes first so that it can send nothing new. Draining the loop then delivers what
    // is still queued while the recording application is alive, and only after that are its
    // handlers taken off the messenger. Tests that have already reset the bridge pass through here
    // harmlessly.
    bridge_.reset();
    DrainMainLoop();
    app::VirtualControllerUiApi::setUp(messenger_.get(), nullptr);
  }

  template <typename T, typename Start>
  app::BridgeResult<T> Await(Start start) {
    return kestrune::testing::AwaitBridgeCall<T>(std::move(start));
  }
  app::NativeDriverHealth Health() {
    auto r = Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); });
    EXPECT_TRUE(r.ok());
    // A failed call is reported by the expectation above, and the default value lets the test go
    // on without reading a result that is not there.
    return r.ok() ? r.value() : app::NativeDriverHealth{};
  }
  bool Mount(int64_t player, app::NativeGamepadPersona persona, std::string name) {
    auto r = Await<bool>([&](auto done) {
      controller_.mountVirtualController({player, persona, "DEV-1", std::move(name), true, true}, done);
    });
    // An error reply and an answer of false both count as not mounted, so a test that must tell
    // them apart has to make the call itself.
    return r.ok() && r.value();
  }
  bool Permission(bool request) {
    auto r = Await<bool>([&](auto done) {
      // A request may run the privilege prompt through the command runner, whereas the plain query
      // just reports the present state.
      request ? system_.requestDesktopInputPermission(done) : system_.hasDesktopInputPermission(done);
    });
    EXPECT_TRUE(r.ok());
    return r.ok() && r.value();
  }

  bool KeyboardMade() {
    return io_->WaitUntil([&] {
      for (const FakeUinputDevice& d : io_->Devices()) {
        // The name alone is not enough: a device can be named in its set-up before it has been
        // created.
        if (std::string_view(d.setup.name) == kVirtualKeyboardName && d.created) return true;
      }
      return false;
    });
  }

  // The gamepads among the devices (the deck's keyboard is made at start, on its worker).
  std::vector<FakeUinputDevice> Pads() {
    // These are copies taken at the time of the call. To see later writes or the destruction of a
    // pad, read it again through its fd.
    std::vector<FakeUinputDevice> pads;
    for (const FakeUinputDevice& d : io_->Devices()) {
      if (std::string_view(d.setup.name) != kVirtualKeyboardName) pads.push_back(d);
    }
    return pads;
  }

  std::shared_ptr<FakeUinputIo> io_ = std::make_shared<FakeUinputIo>();
  // Stored and not checked in the constructor, where the fatal assertions of GoogleTest cannot be
  // used.
  bool keyboardMade_ = false;
  std::shared_ptr<FakeCommandRunner> runner_ = std::make_shared<FakeCommandRunner>();
  // Declared ahead of the two host APIs, which take the raw pointer while the members are being
  // initialised.
  std::shared_ptr<EngineMessenger> messenger_ = std::make_shared<EngineMessenger>();
  RecordingApplication application_;
  app::VirtualControllerHostApi controller_{messenger_.get()};
  app::HostSystemBridgeApi system_{messenger_.get()};
  std::unique_ptr<KestruneLinuxBridge> bridge_;
};

TEST_F(LinuxBridgeTest, HealthAndPermissionFollowTheDevice) {
  struct Case { bool exists, rw; app::NativeDriverReadiness readiness; const char* text; } cases[] = {
      {false, false, app::NativeDriverReadiness::driverMissing, kDriverMissingText},
      {true, false, app::NativeDriverReadiness::permissionDenied, kDriverPermissionText},
      {true, true, app::NativeDriverReadiness::ready, kDriverReadyText},
  };
  for (const Case& c : cases) {
    // The same bridge serves all three cases, so the health has to be worked out anew for each
    // call and not remembered from the start.
    io_->exists = c.exists;
    io_->can_read_write = c.rw;
    const bool ready = c.readiness == app::NativeDriverReadiness::ready;
    EXPECT_EQ(Health(), (app::NativeDriverHealth{c.readiness, kDriverBackendName, 0, ready, c.text}));
    EXPECT_EQ(Permission(false), ready);
  }
  // The last case left the device usable, which this mount depends on.
  ASSERT_TRUE(Mount(2, app::NativeGamepadPersona::dualsense, ""));
  EXPECT_EQ(Health().mountedControllerCount, 1);
}

TEST_F(LinuxBridgeTest, MountedPadsTakeFramesAndUnmount) {
  // The line break must be gone from the device name below, while the apostrophe stays.
  ASSERT_TRUE(Mount(3, app::NativeGamepadPersona::switchPro, "Ada's\nPhone"));
  EXPECT_FALSE(Mount(0, app::NativeGamepadPersona::dualsense, ""));
  EXPECT_FALSE(Mount(9, app::NativeGamepadPersona::dualsense, ""));
  ASSERT_EQ(Pads().size(), 1u);
  // A snapshot from before any frame was pushed; the fd in it is the key for reading the device
  // again later.
  const FakeUinputDevice pad = Pads()[0];
  EXPECT_STREQ(pad.setup.name, "Ada'sPhone");
  EXPECT_EQ(pad.setup.id.vendor, 0x057E);

  app::VirtualControllerFrame frame;
  frame.playerNumber = 3;
  frame.buttonMask2 = 0x40;
  frame.leftStickX = 255;
  frame.leftStickY = 128;
  frame.rightStickX = 128;
  frame.rightStickY = 128;
  frame.l2Analog = 40;
  // Motion has no counterpart in the expected frame below, so it must leave the written events
  // unchanged.
  frame.gyroPitch = 1.5;
  // Player 5 has no pad. The push is still answered without an error, and the single write found
  // afterwards shows that this frame did not end up on player 3's pad.
  for (int64_t player : {3, 5}) {
    frame.playerNumber = player;
    auto r = Await<app::BridgeVoid>([&](auto done) { controller_.pushControllerFrame(frame, done); });
    EXPECT_TRUE(r.ok()) << "answered void also without a pad, player " << player;
  }
  const FakeUinputDevice after = io_->Device(pad.fd);
  ASSERT_EQ(after.writes.size(), 1u);
  PadFrame want;
  want.player_number = 3;
  want.button_mask2 = 0x40;
  want.left_stick_x = 255;
  want.l2_analog = 40;
  // The expected bytes come from the bridge's own batch builder, so this checks that the message
  // was converted to the right frame and written in one piece. The sticks left unset in that frame
  // rely on its defaults being centred, like the 128 sent.
  const PadEventBatch batch = BuildPadEventBatch(want);
  ASSERT_EQ(after.writes[0].size(), sizeof batch);
  EXPECT_EQ(std::memcmp(after.writes[0].data(), batch.data(), sizeof batch), 0);

  auto unmounted = Await<bool>([&](auto done) { controller_.unmountVirtualController(3, done); });
  EXPECT_TRUE(unmounted.ok() && unmounted.value());
  EXPECT_TRUE(io_->Device(pad.fd).destroyed);
  ASSERT_TRUE(Mount(1, app::NativeGamepadPersona::xboxSeries, ""));
  ASSERT_TRUE(Mount(2, app::NativeGamepadPersona::xboxSeries, ""));
  EXPECT_TRUE(Await<app::BridgeVoid>([&](auto done) { controller_.unmountAllControllers(done); }).ok());
  EXPECT_EQ(Health().mountedControllerCount, 0);
}

TEST_F(LinuxBridgeTest, RepairTellsTheApplicationBeforeItAnswers) {
  io_->can_read_write = false;
  // Plays a set-up command that succeeds: access appears while it runs, so the health read
  // afterwards is ready.
  runner_->on_run = [&](const std::vector<std::string>&) {
    io_->can_read_write = true;
    return CommandResult{.started = true, .exit_status = 0};
  };
  std::vector<std::string> order;
  application_.order = &order;
  auto r = Await<app::NativeDriverHealth>([&](auto done) {
    controller_.setupOrRepairDriver([&, done](app::BridgeResult<app::NativeDriverHealth> result) {
      // Wraps the callback so that the reply is noted at the moment it arrives, before the waiting
      // call returns.
      order.push_back("reply");
      done(std::move(result));
    });
  });
  application_.order = nullptr;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(order, (std::vector<std::string>{"event", "reply"}));
  ASSERT_EQ(application_.health_events.size(), 1u);
  EXPECT_EQ(application_.health_events[0], r.value());
  EXPECT_EQ(r.value().readiness, app::NativeDriverReadiness::ready);
  EXPECT_EQ(runner_->Runs().size(), 1u);

  // Already usable: no prompt at all.
  EXPECT_TRUE(Permission(true));
  // The count is still the one from the repair, so the permission request was answered without
  // running a command.
  EXPECT_EQ(runner_->Runs().size(), 1u);
}

// A prompt that changed nothing is answered with the error reply that says how it ended (the
// application tells the user), for the permission request and for the repair alike; the repair
// still announces the unchanged health first.
TEST_F(LinuxBridgeTest, PermissionRequestAnswersTheSetUpResult) {
  io_->exists = false;
  struct Case {
    int status;
    const char* code;
  } cases[] = {{126, "privilege-cancelled"}, {127, "privilege-unavailable"}, {1, "privilege-failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    runner_->on_run = [&c](const std::vector<std::string>&) {
      return CommandResult{.started = true, .exit_status = c.status};
    };
    // Counted anew in each round, because the repair of the round before has added an
    // announcement.
    const size_t announced = application_.health_events.size();
    auto r = Await<bool>([&](auto done) { system_.requestDesktopInputPermission(done); });
    ASSERT_NE(r.call_error(), nullptr);
    EXPECT_EQ(r.call_error()->code, c.code);
    EXPECT_EQ(application_.health_events.size(), announced) << "only the repair path announces health";
    auto repaired = Await<app::NativeDriverHealth>([&](auto done) { controller_.setupOrRepairDriver(done); });
    ASSERT_NE(repaired.call_error(), nullptr);
    EXPECT_EQ(repaired.call_error()->code, c.code);
    ASSERT_FALSE(application_.health_events.empty());
    EXPECT_EQ(application_.health_events.back().readiness, app::NativeDriverReadiness::driverMissing);
  }
  // Three rounds with two prompts each, one for the permission request and one for the repair: a
  // failed attempt does not stop the next one from asking again.
  EXPECT_EQ(runner_->Runs().size(), 6u);
}

TEST_F(LinuxBridgeTest, ClosingDuringThePrivilegePromptAnswersNothingAndWaitsForNothing) {
  io_->exists = false;
  // Two promises steer the prompt: one reports that the command has started, the other holds it
  // until the test lets the user answer. The command must run off the main thread, or its wait
  // would block the loop that the test goes on running.
  std::promise<void> user_answers;
  std::shared_future<void> answered = user_answers.get_future().share();
  std::promise<void> prompt_shown;
  runner_->on_run = [&, answered](const std::vector<std::string>&) {
    prompt_shown.set_value();
    answered.wait();
    return CommandResult{.started = true, .exit_status = 126};
  };
  std::optional<app::BridgeResult<app::NativeDriverHealth>> result;
  // Called directly and not through the waiting helper, since no answer can come while the prompt
  // is held open.
  controller_.setupOrRepairDriver([&](app::BridgeResult<app::NativeDriverHealth> r) { result.emplace(std::move(r)); });
  ASSERT_TRUE(RunMainLoopUntil([&] { return !runner_->Runs().empty(); }));
  prompt_shown.get_future().wait();

  bridge_.reset();  // must not wait for the prompt
  // Released only after the bridge is gone. A shutdown that waited for the command would hang
  // above, as nothing else ends the wait.
  user_answers.set_value();
  // Gives a late reply time to show up. The outcome is ignored because both silence and an error
  // reply are accepted; only a health result would be wrong.
  RunMainLoopUntil([&] { return result.has_value(); }, 2000);
  EXPECT_TRUE(application_.health_events.empty());
  EXPECT_FALSE(result.has_value() && result->ok()) << "no health reply after shutdown";
  auto gone = Await<app::NativeDriverHealth>([&](auto done) { controller_.getDriverHealth(done); });
  EXPECT_FALSE(gone.ok()) << "handlers are removed on shutdown";
}

TEST_F(LinuxBridgeTest, RumbleBurstsAreCoalescedPerPlayerNewestWins) {
  ASSERT_TRUE(Mount(1, app::NativeGamepadPersona::dualsense, ""));
  ASSERT_TRUE(Mount(2, app::NativeGamepadPersona::xboxSeries, ""));
  const std::vector<FakeUinputDevice> pads = Pads();
  // Force feedback strengths of 0 to 65535 become 0 to 255, rounded down: 65535 gives 255, 32768
  // gives 127 (127.5 before rounding) and 25700 gives 100.
  io_->GameUploadRumble(pads[0].fd, 1, 0, 65535, 32768);
  io_->GameUploadRumble(pads[1].fd, 1, 0, 25700, 0);
  // A game at full tilt while the main loop is busy elsewhere (this thread does not iterate it).
  for (int i = 0; i < 200; ++i) {
    io_->GameSend(pads[0].fd, EV_FF, 0, (i % 2) == 0 ? 1 : 0);
    io_->GameSend(pads[1].fd, EV_FF, 0, (i % 2) == 0 ? 1 : 0);
  }
  io_->GameSend(pads[0].fd, EV_FF, 0, 1);  // player 1 ends playing, player 2 stopped
  // Both pads must have read all their events before the main loop runs. Otherwise it could
  // deliver a state from the middle of the burst, and more than one event per player would arrive.
  ASSERT_TRUE(io_->WaitUntil([&] { return io_->Drained(pads[0].fd) && io_->Drained(pads[1].fd); }));
  ASSERT_TRUE(RunMainLoopUntil([&] { return application_.rumbles.size() >= 2; }));
  // Lets surplus events arrive too, so that the comparison below fails if the burst was not merged
  // into one per player.
  DrainMainLoop();
  std::vector<app::NativeRumbleEvent> got = application_.rumbles;
  // Only the newest state per player is fixed, not which player is reported first.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.playerNumber < b.playerNumber; });
  EXPECT_EQ(got, (std::vector<app::NativeRumbleEvent>{{1, 255, 127}, {2, 0, 0}}));

  // Later changes still get through, in order.
  io_->GameSend(pads[1].fd, EV_FF, 0, 1);
  // Waiting between start and stop keeps the two apart; sent together they could be merged into
  // the stop alone.
  ASSERT_TRUE(RunMainLoopUntil([&] { return application_.rumbles.size() >= 3; }));
  io_->GameSend(pads[1].fd, EV_FF, 0, 0);
  ASSERT_TRUE(RunMainLoopUntil([&] { return application_.rumbles.size() >= 4; }));
  EXPECT_EQ(application_.rumbles[2], (app::NativeRumbleEvent{2, 100, 0}));
  EXPECT_EQ(application_.rumbles[3], (app::NativeRumbleEvent{2, 0, 0}));
}

TEST_F(LinuxBridgeTest, TheDeckKeyboardIsMadeAtStartNotAtTheFirstChord) {
  EXPECT_TRUE(keyboardMade_);
}

TEST_F(LinuxBridgeTest, ShutdownRemovesEveryPad) {
  for (int64_t p = 1; p <= 4; ++p) ASSERT_TRUE(Mount(p, app::NativeGamepadPersona::dualsense, ""));
  bridge_.reset();
  // Goes over all devices and not just the gamepads, so the keyboard made at start has to be
  // destroyed and closed as well.
  for (const FakeUinputDevice& d : io_->Devices()) {
    EXPECT_TRUE(d.destroyed && d.closed) << d.fd;
  }
  // Catches a wrong shutdown order, such as a worker that still reads or writes a device after its
  // fd was closed.
  EXPECT_EQ(io_->calls_on_closed_fd(), 0);
}

}  // namespace
}  // namespace kestrune_bridge
