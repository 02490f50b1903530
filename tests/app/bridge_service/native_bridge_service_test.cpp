/*
 * Exercises the native bridge service against a scripted host, from single requests up to the
 * state it keeps between them. A request goes through the messenger to the fake, which answers,
 * fails or holds it, and the reply returns to the callback once the main loop runs. The tests
 * cover the fallback results, the count of mounted controllers, the queue of firewall prompts, the
 * shelf for captured pictures and the events sent by the host. Most build a messenger first, then
 * the fake and the service on top of it, so that the messenger is destroyed last.
 */
#include "app/core/bridge/native_bridge_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_messenger.h"
#include "engine/frame_bytes_shelf.h"
#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using app::BridgeMessageCodec;
using app::MessageToValue;
using test::FakeBridgeHost;
using Value = engine::EncodableValue;

// Runs an operation and waits for its completion; the result is what the callback received.
template <typename T>
T await(const std::function<void(std::function<void(T)>)>& operation) {
  // The optional tells an answer from silence even when T is itself optional: an empty frame still
  // fills the outer one. Without an answer the expectation fails and T{} is returned, so the test
  // goes on with a default value.
  std::optional<T> result;
  operation([&](T value) { result = std::move(value); });
  EXPECT_TRUE(testing::RunMainLoopUntil([&] { return result.has_value(); }));
  return result.value_or(T{});
}

// Joins the fields with slashes so that one string comparison covers the whole report, for example
// "permissionDenied/Linux uinput/0/-/none" for a report without controllers, injection or message.
std::string describe(const NativeDriverHealth& health) {
  return std::string(app::EnumValueName(health.readiness)) + "/" + health.backendName + "/" +
         std::to_string(health.mountedControllerCount) + "/" + (health.canInjectMouseAndKeyboard ? "inject" : "-") +
         "/" + health.statusMessage.value_or("none");
}

// Every host operation, reduced to text so one table covers them all.
struct Operation {
  // The host method to script for this operation. It is the first one the operation asks, which
  // need not be the name of the service method that run calls.
  const char* method;
  std::function<std::string(NativeBridgeService&)> run;
};

// The order matters: the defaults test pairs these entries by index with its table of expected
// answers.
std::vector<Operation> allOperations() {
  using S = NativeBridgeService;
  auto text = [](bool b) { return std::string(b ? "true" : "false"); };
  return {
      {"getDriverHealth",
       [](S& s) { return describe(await<NativeDriverHealth>([&](auto done) { s.getDriverHealth(done); })); }},
      {"setupOrRepairDriver",
       [](S& s) { return describe(await<NativeDriverHealth>([&](auto done) { s.setupOrRepairDriver(done); })); }},
      {"mountVirtualController",
       [text](S& s) {
         return text(await<bool>([&](auto done) { s.mountVirtualController({.playerNumber = 3}, done); }));
       }},
      {"unmountVirtualController",
       [text](S& s) { return text(await<bool>([&](auto done) { s.unmountVirtualController(3, done); })); }},
      {"unmountAllControllers",
       [](S& s) {
         // This operation reports completion without a value, so the text only says whether the
         // callback ran.
         bool completed = false;
         s.unmountAllControllers([&] { completed = true; });
         return std::string(test::waitFor(completed) ? "completed" : "pending");
       }},
      {"isUdpPortAllowedInFirewall",
       [text](S& s) { return text(await<bool>([&](auto done) { s.ensureUdpPortAllowedInFirewall(26759, done); })); }},
      {"hasDesktopInputPermission",
       [text](S& s) { return text(await<bool>([&](auto done) { s.hasDesktopInputPermission(done); })); }},
      {"requestDesktopInputPermission",
       [text](S& s) { return text(await<bool>([&](auto done) { s.requestDesktopInputPermission(done); })); }},
      {"triggerDeckAction",
       [text](S& s) { return text(await<bool>([&](auto done) { s.triggerDeckAction({}, done); })); }},
      {"getSystemTelemetrySnapshot",
       [](S& s) {
         auto snapshot = await<std::optional<NativeSystemTelemetrySnapshot>>(
             [&](auto done) { s.getSystemTelemetrySnapshot(done); });
         return std::string(snapshot ? "snapshot" : "none");
       }},
      {"listCapturableWindows",
       [](S& s) {
         return std::to_string(
             await<std::vector<CapturableWindowInfo>>([&](auto done) { s.listCapturableWindows(done); }).size());
       }},
      {"captureWindowFrame",
       [](S& s) {
         auto frame = await<std::optional<CapturedWindowFrame>>([&](auto done) { s.captureWindowFrame({}, done); });
         return std::string(frame ? "frame" : "none");
       }},
      {"injectWindowStylusEvent",
       [text](S& s) { return text(await<bool>([&](auto done) { s.injectWindowStylusEvent({}, done); })); }},
  };
}

// Built in the layout of describe(): readiness, backend, no mounted controllers, no injection,
// then the service's own message.
const std::string kUnknownHealth = std::string("unsupportedPlatform/SDL3 + Linux uinput/0/-/") +
                                   NativeBridgeService::kHostUnavailableMessage;

TEST(NativeBridgeServiceTest, DefaultsWhenTheHostCannotAnswer) {
  // Honest answers everywhere: nothing is granted, mounted or done without a host's yes.
  struct Expected {
    const char* method;
    std::string answer;
  };
  const std::vector<Expected> table = {
      {"getDriverHealth", kUnknownHealth},
      {"setupOrRepairDriver", kUnknownHealth},
      {"mountVirtualController", "false"},
      {"unmountVirtualController", "false"},
      {"unmountAllControllers", "completed"},
      {"isUdpPortAllowedInFirewall", "false"},
      {"hasDesktopInputPermission", "false"},
      {"requestDesktopInputPermission", "false"},
      {"triggerDeckAction", "false"},
      {"getSystemTelemetrySnapshot", "none"},
      {"listCapturableWindows", "0"},
      {"captureWindowFrame", "none"},
      {"injectWindowStylusEvent", "false"},
  };
  const auto operations = allOperations();
  // Both lists are read with the same index below, so a differing length has to stop the test
  // before the loops.
  ASSERT_EQ(operations.size(), table.size());

  // With absent nothing is scripted on the fake, with errorReply each method fails, and with
  // wrongType each one replies with a text.
  enum class Host { absent, errorReply, wrongType };
  for (Host host : {Host::absent, Host::errorReply, Host::wrongType}) {
    engine::EngineMessenger messenger;
    FakeBridgeHost fake(messenger);
    NativeBridgeService service(&messenger);
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string method = operations[i].method;
      if (host == Host::errorReply) fake.fail(method);
      // Answers of the wrong kind: a text where a value is required.
      if (host == Host::wrongType) fake.answer(method, Value(std::string("nonsense")));
      // The operation listed under this name runs ensureUdpPortAllowedInFirewall, which can ask
      // the host twice: whether the port is open, then to open it. Both methods need the same kind
      // of bad answer.
      if (method == "isUdpPortAllowedInFirewall") {
        if (host == Host::errorReply) fake.fail("ensureUdpPortAllowedInFirewall");
        if (host == Host::wrongType) fake.answer("ensureUdpPortAllowedInFirewall", Value(std::string("x")));
      }
    }
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(operations[i].run(service), table[i].answer) << table[i].method << " host=" << static_cast<int>(host);
    }
  }
}

TEST(NativeBridgeServiceTest, ForwardsTheHostsAnswers) {
  engine::EngineMessenger messenger;
  FakeBridgeHost fake(messenger);
  NativeBridgeService service(&messenger);
  // Two controllers are reported although nothing was mounted through this service. The comparison
  // below expects the report unchanged, so a host that answers has its own count passed on.
  NativeDriverHealth health{NativeDriverReadiness::permissionDenied, "Linux uinput + Evdev (SteamOS)", 2, false,
                            std::string("Write permission required on /dev/uinput.")};
  fake.answer("getDriverHealth", MessageToValue(health));
  fake.answer("listCapturableWindows",
              Value(engine::EncodableList{MessageToValue(CapturableWindowInfo{.windowId = 7, .windowTitle = "Game"})}));
  fake.answer("captureWindowFrame", Value());  // no frame is an answer, not a failure

  EXPECT_EQ(await<NativeDriverHealth>([&](auto done) { service.getDriverHealth(done); }), health);
  const auto windows = await<std::vector<CapturableWindowInfo>>([&](auto done) { service.listCapturableWindows(done); });
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].windowId, 7);
  EXPECT_FALSE(await<std::optional<CapturedWindowFrame>>([&](auto done) { service.captureWindowFrame({}, done); }));
}

TEST(NativeBridgeServiceTest, TakesTheCapturedPictureFromTheShelfBesideTheAnswer) {
  // The host's capture worker shelves a picture under its frame's hash and answers without it; the
  // service hands the frame on with the picture, and leaves another frame's picture where it is.
  const std::vector<uint8_t> jpeg = {0xff, 0xd8, 1, 2, 3, 0xff, 0xd9};
  const std::vector<uint8_t> inMessage = {0xff, 0xd8, 9, 0xff, 0xd9};
  // One shelved picture against one answer from the host. The two byte lists differ, so the
  // expected bytes show whether the picture came from the shelf or from the message.
  struct Case {
    const char* name;
    // The key the picture is shelved under. The answers carry hash 41, so a picture shelved under
    // 40 belongs to another frame: the service returns the frame with empty bytes and leaves 40 in
    // place.
    int64_t shelvedHash;
    CapturedWindowFrame answer;
    std::vector<uint8_t> expected;
    bool leftOnShelf;
  };
  const std::vector<Case> cases = {
      {"its own picture", 41, {.windowId = 3, .frameHash = 41}, jpeg, false},
      {"another frame's picture", 40, {.windowId = 3, .frameHash = 41}, {}, true},
      {"a picture in the message", 41, {.windowId = 3, .jpegBytes = inMessage, .frameHash = 41}, inMessage, true},
      {"an unchanged picture", 41, {.windowId = 3, .frameHash = 41, .isUnchanged = true}, {}, true},
  };
  for (const Case& c : cases) {
    engine::EngineMessenger messenger;
    FakeBridgeHost fake(messenger);
    NativeBridgeService service(&messenger);
    // Shelved before the request, since the service looks for the picture when the answer arrives.
    engine::ShelveCapturedFrameBytes(c.shelvedHash, jpeg);
    fake.answer("captureWindowFrame", MessageToValue(c.answer));
    const auto frame = await<std::optional<CapturedWindowFrame>>([&](auto done) { service.captureWindowFrame({}, done); });
    ASSERT_TRUE(frame.has_value()) << c.name;
    EXPECT_EQ(frame->jpegBytes, c.expected) << c.name;
    EXPECT_EQ(frame->frameHash, 41) << c.name;
    // Taking removes the entry, so this both checks what the service left behind and clears the
    // shelf for the next case, which may use the same hash.
    EXPECT_EQ(engine::TakeShelvedFrameBytes(c.shelvedHash).has_value(), c.leftOnShelf) << c.name;
  }
}

TEST(NativeBridgeServiceTest, CountsOnlyMountsTheHostConfirmed) {
  engine::EngineMessenger messenger;
  FakeBridgeHost fake(messenger);
  NativeBridgeService service(&messenger);
  // Three kinds of host in one handler: a refusal for player 9, a held call for player 4, where
  // the empty optional means no reply yet, and a yes for the others.
  fake.on("mountVirtualController", [](const FakeBridgeHost::Args& args) -> std::optional<Value> {
    const auto* request = app::MessageFromValue<VirtualControllerMountRequest>(args.at(0));
    if (request->playerNumber == 9) return Value(false);  // the host refuses
    if (request->playerNumber == 4) return std::nullopt;  // the host takes its time
    return Value(true);
  });
  fake.answer("unmountVirtualController", Value(true));
  // With the health request failing, the service falls back to its own report, whose controller
  // count is the one it keeps itself. That makes the count visible to this test.
  fake.fail("getDriverHealth");
  auto mount = [&](int64_t player) {
    return await<bool>([&](auto done) { service.mountVirtualController({.playerNumber = player}, done); });
  };

  EXPECT_TRUE(mount(1));
  EXPECT_TRUE(mount(2));
  EXPECT_FALSE(mount(9));
  EXPECT_TRUE(await<bool>([&](auto done) { service.unmountVirtualController(1, done); }));
  // Unmounting a player never mounted still asks the host and changes nothing.
  EXPECT_TRUE(await<bool>([&](auto done) { service.unmountVirtualController(6, done); }));
  EXPECT_EQ(fake.callCount("unmountVirtualController"), 2u);

  // A mount answered after the player was unmounted again does not count.
  std::optional<bool> late;
  service.mountVirtualController({.playerNumber = 4}, [&](bool ok) { late = ok; });
  // The mount has to reach the host before the unmount is issued, otherwise there would be no
  // pending answer to arrive late.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fake.heldCount("mountVirtualController") == 1; }));
  // No callback is needed here, as the test waits for the mount's late answer instead.
  service.unmountVirtualController(4, nullptr);
  fake.release("mountVirtualController", Value(true));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return late.has_value(); }));

  // What the service counts as mounted, as its health report says.
  auto mounted = [&] {
    return await<NativeDriverHealth>([&](auto done) { service.getDriverHealth(done); }).mountedControllerCount;
  };
  // Players 1 and 2 were confirmed and 1 was unmounted again. Player 9 was refused, 6 was never
  // mounted and the late yes for 4 is ignored, which leaves one.
  EXPECT_EQ(mounted(), 1);
  // The one is player 2: unmounting it leaves none.
  EXPECT_TRUE(await<bool>([&](auto done) { service.unmountVirtualController(2, done); }));
  EXPECT_EQ(mounted(), 0);
  // A player who was unmounted can be mounted and counted again, so the count returns to 1 before
  // everything is cleared.
  EXPECT_TRUE(mount(2));
  EXPECT_EQ(mounted(), 1);

  bool cleared = false;
  // Even when the host fails this request, the callback runs and the service's count drops from 1
  // to 0.
  fake.fail("unmountAllControllers");
  service.unmountAllControllers([&] { cleared = true; });
  ASSERT_TRUE(test::waitFor(cleared));
  EXPECT_EQ(mounted(), 0);
}

TEST(NativeBridgeServiceTest, FirewallIsOpenedOnlyWhenClosedAndOnePromptAtATime) {
  engine::EngineMessenger messenger;
  FakeBridgeHost fake(messenger);
  NativeBridgeService service(&messenger);
  // The ports the scripted host regards as open. The handler refers to this set, so a port
  // inserted later counts as open from the next check on.
  std::set<int64_t> open = {26760};
  fake.on("isUdpPortAllowedInFirewall", [&](const FakeBridgeHost::Args& args) -> std::optional<Value> {
    return Value(open.count(std::get<int64_t>(args.at(0))) != 0);
  });
  fake.hold("ensureUdpPortAllowedInFirewall");

  // Already open: the host is not asked to open anything.
  EXPECT_TRUE(await<bool>([&](auto done) { service.ensureUdpPortAllowedInFirewall(26760, done); }));
  EXPECT_EQ(fake.callCount("ensureUdpPortAllowedInFirewall"), 0u);

  // The room moved: its own port and both relay ports are what gets checked.
  service.setRoomUdpPorts(40000, 40010);
  // From the arguments 40000 and 40010 the service derives three ports, the last being the second
  // argument plus one.
  EXPECT_EQ(service.roomUdpPorts(), (std::vector<int64_t>{40000, 40010, 40011}));
  // Empty means not answered yet, which keeps a pending call apart from one answered with false.
  std::vector<std::optional<bool>> results(3);
  service.ensureRoomUdpPortsAllowedInFirewall([&](bool ok) { results[0] = ok; });
  service.ensureRoomUdpPortsAllowedInFirewall([&](bool ok) { results[1] = ok; });  // joins the first
  service.setupOrRepairDriver([&](NativeDriverHealth) { results[2] = true; });    // waits its turn
  fake.answer("setupOrRepairDriver", MessageToValue(NativeDriverHealth{}));

  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fake.heldCount("ensureUdpPortAllowedInFirewall") == 1; }));
  // Draining gives the joined request and the waiting repair a chance to reach the host too early.
  // The counts below show that neither did: one prompt is open and no repair was sent.
  testing::DrainMainLoop();
  EXPECT_EQ(fake.callCount("ensureUdpPortAllowedInFirewall"), 1u);
  EXPECT_EQ(fake.callCount("setupOrRepairDriver"), 0u);
  // In this request the port is the second argument, while the check for an open port takes it as
  // the first.
  EXPECT_EQ(std::get<int64_t>(fake.calls("ensureUdpPortAllowedInFirewall")[0].at(1)), 40000);

  // The prompt opened the room port and the first relay port; the second stays closed.
  open.insert({40000, 40010});
  fake.release("ensureUdpPortAllowedInFirewall", Value(true));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fake.heldCount("ensureUdpPortAllowedInFirewall") == 1; }));
  EXPECT_EQ(std::get<int64_t>(fake.calls("ensureUdpPortAllowedInFirewall")[1].at(1)), 40011);
  fake.release("ensureUdpPortAllowedInFirewall", Value(false));
  // The repair runs after the firewall work, so once it has answered, both room results are
  // expected to be there as well.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return results[2].has_value(); }));
  // One refused port is enough for a no: 40000 was granted, but 40011 was not. The joined caller
  // gets the same result.
  EXPECT_EQ(results[0], false);
  EXPECT_EQ(results[1], false);
  // Two prompts served both callers, for 40000 and 40011. A second pass for the joined caller
  // would have raised this number.
  EXPECT_EQ(fake.callCount("ensureUdpPortAllowedInFirewall"), 2u);
  EXPECT_EQ(fake.callCount("setupOrRepairDriver"), 1u);
}

TEST(NativeBridgeServiceTest, PushControllerFrameNeverWaitsAndKeepsOrder) {
  engine::EngineMessenger messenger;
  FakeBridgeHost fake(messenger);
  NativeBridgeService service(&messenger);
  fake.hold("pushControllerFrame");  // a host that never answers
  for (int64_t x : {10, 20, 30}) service.pushControllerFrame({.playerNumber = 1, .leftStickX = x});
  // All three frames arrive although none was answered, so a push does not wait for the reply to
  // the one before it.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return fake.callCount("pushControllerFrame") == 3; }));
  for (size_t i = 0; i < 3; ++i) {
    // Calls 0, 1 and 2 must carry 10, 20 and 30, the order in which they were pushed.
    EXPECT_EQ(fake.argument<VirtualControllerFrame>("pushControllerFrame", i).leftStickX, 10 * (int64_t(i) + 1));
  }
}

TEST(NativeBridgeServiceTest, HostCallbacksReachCurrentListenersOnly) {
  engine::EngineMessenger messenger;
  FakeBridgeHost fake(messenger);
  NativeBridgeService service(&messenger);
  std::vector<NativeRumbleEvent> rumbles;
  std::vector<NativeDriverHealth> healths;

  // Nobody listens yet: this rumble is lost.
  fake.sendCallback("onControllerRumble", MessageToValue(NativeRumbleEvent{1, 10, 20}));
  // The first rumble has to pass through the loop before anyone subscribes. Without this drain it
  // could still be on its way and reach the new listener.
  testing::DrainMainLoop();
  auto rumbleSub = service.rumbleEvents().listen([&](const NativeRumbleEvent& e) { rumbles.push_back(e); });
  auto healthSub = service.driverHealthEvents().listen([&](const NativeDriverHealth& h) { healths.push_back(h); });
  fake.sendCallback("onControllerRumble", MessageToValue(NativeRumbleEvent{2, 255, 0}));
  fake.sendCallback("onDriverHealthChanged", MessageToValue(NativeDriverHealth{.backendName = "uinput"}));
  testing::DrainMainLoop();

  // Only the second rumble is there: the stream does not replay earlier events to a listener that
  // joins later.
  EXPECT_EQ(rumbles, (std::vector<NativeRumbleEvent>{{2, 255, 0}}));
  ASSERT_EQ(healths.size(), 1u);
  EXPECT_EQ(healths[0].backendName, "uinput");
}

TEST(NativeBridgeServiceTest, ReleasesTheCallbackChannelsWhenDestroyed) {
  engine::EngineMessenger messenger;
  // What a health event from the host gets back: a channel nobody takes answers empty.
  auto answerToAHealthEvent = [&] {
    std::optional<engine::Bytes> reply;
    messenger.Send(FakeBridgeHost::channelOf("onDriverHealthChanged"),
                   FakeBridgeHost::codec().EncodeMessage(Value(FakeBridgeHost::Args{MessageToValue(NativeDriverHealth{})})),
                   [&](const engine::Bytes& r) { reply = r; });
    testing::DrainMainLoop();
    return reply;
  };
  {
    // The inner scope ends the service's life while the messenger lives on, so the same channel
    // can be tried again afterwards.
    NativeBridgeService service(&messenger);
    const auto taken = answerToAHealthEvent();
    // Either no reply yet or one with content counts as taken; only an empty reply would mean that
    // nobody handles the channel.
    EXPECT_TRUE(!taken || !taken->empty()) << "the service takes the host's events";
  }
  const auto left = answerToAHealthEvent();
  // Here a reply is required, since a missing one would not show that the channel was released.
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty()) << "nobody takes them once the service is gone";
}

}  // namespace
}  // namespace kestrune
