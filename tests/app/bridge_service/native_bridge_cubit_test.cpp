/*
 * Runs the bridge cubit over a real service and messenger, with a scripted host at the far end,
 * and checks what ends up in the cubit's state. Answers set on the fake come back as replies to
 * the cubit's requests, while callbacks sent from it arrive as unasked events. Both need the main
 * loop to run, so each step waits for a condition or drains the loop before it looks at the state.
 * The later checks of the second test build on the state left by the earlier ones, so their order
 * matters.
 */
#include "app/core/bridge/native_bridge_cubit.h"

#include <gtest/gtest.h>

#include "engine/engine_messenger.h"
#include "tests/app/helpers/fake_bridge_host.h"
#include "tests/support/main_loop.h"

namespace kestrune {
namespace {

using app::MessageToValue;
using app::NativeDriverHealth;
using app::NativeDriverReadiness;
using test::FakeBridgeHost;
using Value = engine::EncodableValue;

// Member order is part of the setup: the fake and the service are built on the messenger and the
// cubit on the service. Destruction runs in reverse, so the messenger outlives all three.
struct BridgeHolder {
  BridgeHolder() : fake(messenger), service(std::make_shared<NativeBridgeService>(&messenger)) {
    cubit = std::make_shared<NativeBridgeCubit>(service, std::make_shared<CheckNativeDriverHealthUseCase>(service),
                                                std::make_shared<SetupOrRepairNativeDriverUseCase>(service),
                                                std::make_shared<EnsureFirewallUdpPortUseCase>(service));
  }
  // Returns the outcome of the wait, so that a test can assert on it before reading the state.
  bool initialize() {
    bool done = false;
    cubit->initializeBridge([&] { done = true; });
    return testing::RunMainLoopUntil([&] { return done; });
  }
  engine::EngineMessenger messenger;
  FakeBridgeHost fake;
  std::shared_ptr<NativeBridgeService> service;
  std::shared_ptr<NativeBridgeCubit> cubit;
};

const NativeDriverHealth kDenied{NativeDriverReadiness::permissionDenied, "Linux uinput", 0, false,
                                 std::string("Write permission required on /dev/uinput. Click Repair to install the "
                                             "uaccess udev rule.")};

TEST(NativeBridgeCubitTest, StartsReadyAndPublishesHealthAndFirewallOfTheRoomsPorts) {
  BridgeHolder h;
  EXPECT_EQ(h.cubit->state().backendName, "SDL3 Virtual HID Bridge");
  EXPECT_EQ(h.cubit->state().readiness, NativeDriverReadiness::ready);
  EXPECT_TRUE(h.cubit->state().isFirewallAllowed);

  h.fake.answer("getDriverHealth", MessageToValue(kDenied));
  h.fake.answer("isUdpPortAllowedInFirewall", Value(false));
  h.fake.answer("ensureUdpPortAllowedInFirewall", Value(false));
  h.service->setRoomUdpPorts(31000, 31010);  // the room moved: these are the ports to open
  ASSERT_TRUE(h.initialize());

  EXPECT_EQ(h.cubit->state().readiness, NativeDriverReadiness::permissionDenied);
  EXPECT_FALSE(h.cubit->state().canInjectMouseAndKeyboard);
  EXPECT_FALSE(h.cubit->state().isFirewallAllowed);
  EXPECT_EQ(h.cubit->state().statusMessage, kDenied.statusMessage);
  // Only a lower bound, because the room has several ports and each closed one may lead to a
  // request of its own. The first request must carry 31000.
  ASSERT_GE(h.fake.callCount("ensureUdpPortAllowedInFirewall"), 1u);
  EXPECT_EQ(std::get<int64_t>(h.fake.calls("ensureUdpPortAllowedInFirewall")[0].at(1)), 31000)
      << "the room's own port, not the default";
}

TEST(NativeBridgeCubitTest, EventsRumbleAndNewerHealthWin) {
  BridgeHolder h;
  std::vector<NativeBridgeState> published;
  auto subscription = h.cubit->listen([&](const NativeBridgeState& s) { published.push_back(s); });

  h.fake.sendCallback("onControllerRumble", MessageToValue(app::NativeRumbleEvent{2, 255, 0}));
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return published.size() == 1; }));
  EXPECT_EQ(h.cubit->state().lastRumblePlayer, 2);
  EXPECT_EQ(h.cubit->state().backendName, "SDL3 Virtual HID Bridge") << "nothing else changes";

  // Two identical health reports are two states; the rumble player stays. A report without a
  // message clears the earlier message (no stale error beside a ready driver).
  h.fake.sendCallback("onDriverHealthChanged", MessageToValue(kDenied));
  NativeDriverHealth fixed{NativeDriverReadiness::ready, "Linux uinput", 1, true, std::nullopt};
  h.fake.sendCallback("onDriverHealthChanged", MessageToValue(fixed));
  h.fake.sendCallback("onDriverHealthChanged", MessageToValue(fixed));
  // Four states in all: one from the rumble, one from the denied report and one from each of the
  // two equal reports.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return published.size() == 4; }));
  EXPECT_EQ(h.cubit->state().lastRumblePlayer, 2);
  EXPECT_EQ(h.cubit->state().readiness, NativeDriverReadiness::ready);
  EXPECT_FALSE(h.cubit->state().statusMessage.has_value());

  // A report that arrives while the firewall is asked is newer than the health read before it.
  h.fake.answer("getDriverHealth", MessageToValue(kDenied));
  h.fake.answer("isUdpPortAllowedInFirewall", Value(false));
  // Holding the firewall request keeps initializeBridge unfinished after its health read, which
  // leaves room for the event to arrive in between.
  h.fake.hold("ensureUdpPortAllowedInFirewall");
  bool done = false;
  h.cubit->initializeBridge([&] { done = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return h.fake.heldCount("ensureUdpPortAllowedInFirewall") == 1; }));
  h.fake.sendCallback("onDriverHealthChanged", MessageToValue(fixed));
  testing::DrainMainLoop();
  // one prompt per closed port of the room, in turn
  ASSERT_TRUE(testing::RunMainLoopUntil([&] {
    // The release sits inside the condition because the next port's request appears only after the
    // previous one is answered. Repeating it answers them one by one until the callback sets done.
    h.fake.release("ensureUdpPortAllowedInFirewall", Value(true));
    return done;
  }));
  // The health read answered permissionDenied and the event said ready, so ready shows that the
  // older read did not overwrite the event.
  EXPECT_EQ(h.cubit->state().readiness, NativeDriverReadiness::ready);
  EXPECT_TRUE(h.cubit->state().isFirewallAllowed);

  // The repair's own answer becomes the new health, here turning ready back into permissionDenied.
  h.fake.answer("setupOrRepairDriver", MessageToValue(kDenied));
  bool repaired = false;
  h.cubit->repairDriver([&] { repaired = true; });
  ASSERT_TRUE(testing::RunMainLoopUntil([&] { return repaired; }));
  EXPECT_EQ(h.cubit->state().readiness, NativeDriverReadiness::permissionDenied);

  h.cubit->close();
  h.fake.sendCallback("onControllerRumble", MessageToValue(app::NativeRumbleEvent{5, 1, 1}));
  testing::DrainMainLoop();
  EXPECT_EQ(h.cubit->state().lastRumblePlayer, 2) << "nothing is applied after close";
}

}  // namespace
}  // namespace kestrune
