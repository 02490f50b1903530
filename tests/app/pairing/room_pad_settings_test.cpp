// The player's controller settings act on what emulators get through the room's DSU server, and a
// phone that falls silent lets go of what it held: a real room on loopback, a phone paired from
// its code and a DSU client subscribed to the room's server.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;

// What the phone sends: something in every field a setting touches.
DsuPadState phoneFrame(float tag = 0) {
  DsuPadState::Fields f;
  f.buttons1 = dsu::kDpadUp;
  f.buttons2 = dsu::kButtonA | dsu::kL2 | dsu::kR2;
  f.leftStickX = 168;  // 31 % right: beyond the default deadzone, within 40 %
  f.leftStickY = 128;
  f.rightStickX = 130;  // 1.6 % right and 1.6 % up: within the default deadzone
  f.rightStickY = 126;
  f.analogL2 = 60;  // 24 %
  f.analogR2 = 255;
  f.touch1 = {true, 1, 500, 300};
  f.accelerometer = {0.1, 0.2, -0.98};
  f.gyroscope = {10 + tag, -20, 30};
  f.motionTimestampUs = 777;
  f.battery = 2;
  f.connectionType = 2;
  f.model = 2;
  return DsuPadState(f);
}

class RoomPadSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    h.pair(phone, 0);
    emulator.subscribe(h.base);
    ASSERT_EQ(emulator.waitFor(1, isPadData).size(), 1u);
    emulator.received.clear();
  }
  // The settings from the next frame on: the frame path has them once the network thread answered.
  void apply(const DsuSettings& settings) {
    h.room->setPadShaping(PadShaping::of(settings));
    h.room->relaySubscriberCount(h.base);
  }
  // Sends `frame` and returns what the emulator got for it.
  DsuPadState relay(const DsuPadState& frame) {
    emulator.received.clear();
    phone.sendPad(frame, h.roomPort);
    const auto got = emulator.waitFor(1, isPadData);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return {};
    return DsuPacketParser::parseServerPadPacket(got[0].data)->padState;
  }
  // The fields a setting may touch; the timestamp is the room's own.
  static DsuPadState::Fields comparable(const DsuPadState& state) {
    DsuPadState::Fields f = state.fields();
    f.motionTimestampUs = 0;
    return f;
  }
  // Floats on the wire.
  static DsuVector3 wire(DsuVector3 v) { return {float(v.x), float(v.y), float(v.z)}; }

  RoomHarness h;
  PhoneSimulator phone{0x5E77};
  EmulatorClient emulator;
};

// With the defaults an emulator gets the phone's frame turned into the pad's axes as before; only
// the small push of the right stick rests and the sticks and triggers beyond the deadzones are
// stretched a little. Each setting then changes what its words say.
TEST_F(RoomPadSettings, EachSettingChangesWhatTheEmulatorGets) {
  DsuPadState::Fields turned = phoneFrame().fields();
  turned.accelerometer = wire({-0.1, 0.98, 0.2});
  turned.gyroscope = wire({10, 30, -20});
  turned.motionTimestampUs = 0;

  const DsuPadState::Fields defaults = comparable(relay(phoneFrame()));
  DsuPadState::Fields expected = turned;
  expected.rightStickX = 128;                   // within 5 %: rests
  expected.rightStickY = 128;
  expected.leftStickX = defaults.leftStickX;    // stretched: checked below
  expected.analogL2 = defaults.analogL2;
  expected.analogR2 = defaults.analogR2;
  EXPECT_EQ(defaults, expected) << "the defaults change nothing but the sticks and triggers";
  EXPECT_EQ(defaults.leftStickX, 163) << "31.5 % is 27.9 % of the travel beyond the 5 % deadzone";
  EXPECT_EQ(defaults.analogL2, 56) << "23.5 % is 22.0 % of the travel beyond the 2 % deadzone";
  EXPECT_EQ(defaults.analogR2, 255);

  struct Case {
    const char* name;
    DsuSettingsChanges changes;
    std::function<void(DsuPadState::Fields&)> expect;  // on the defaults' result
  };
  const Case cases[] = {
      {"Gyroscope off", {.gyroEnabled = false}, [](DsuPadState::Fields& f) { f.gyroscope = {}; }},
      {"Accelerometer off", {.accelEnabled = false}, [](DsuPadState::Fields& f) { f.accelerometer = {}; }},
      {"Gyro Sensitivity 2.0x", {.gyroSensitivity = 2.0},
       [](DsuPadState::Fields& f) { f.gyroscope = wire({20, 60, -40}); }},
      {"Gyro Deadzone above the rotation", {.gyroDeadzone = 5.0}, [](DsuPadState::Fields&) {}},
      {"Invert Pitch Axis", {.invertGyroPitch = true}, [](DsuPadState::Fields& f) { f.gyroscope.x = -10; }},
      {"Invert Yaw Axis", {.invertGyroYaw = true}, [](DsuPadState::Fields& f) { f.gyroscope.y = -30; }},
      {"Invert Roll Axis", {.invertGyroRoll = true}, [](DsuPadState::Fields& f) { f.gyroscope.z = 20; }},
      {"Rotate in portrait, landscape layout", {.rotateGyroInPortrait = true}, [](DsuPadState::Fields&) {}},
      {"Left Stick Deadzone 40 %", {.leftStickDeadzone = 0.4}, [](DsuPadState::Fields& f) { f.leftStickX = 128; }},
      {"Right Stick Deadzone 0 %", {.rightStickDeadzone = 0.0}, [](DsuPadState::Fields& f) {
         f.rightStickX = 130;
         f.rightStickY = 126;
       }},
      {"L2 / R2 Trigger Deadzone 30 %", {.triggerDeadzone = 0.3},
       [](DsuPadState::Fields& f) {
         f.analogL2 = 0;
         f.buttons2 &= ~dsu::kL2;
       }},
      {"Report Real Battery Level off", {.reportRealBattery = false}, [](DsuPadState::Fields& f) { f.battery = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apply(DsuSettings::defaults().copyWith(c.changes));
    DsuPadState::Fields want = defaults;
    c.expect(want);
    EXPECT_EQ(comparable(relay(phoneFrame())), want);
    // Back to the defaults at the next frame, without a restart.
    apply(DsuSettings::defaults());
    EXPECT_EQ(comparable(relay(phoneFrame())), defaults);
  }

  // The phone shows the Wii Remote's upright layout: the rotation turns the sensors' X/Y.
  h.room->pushLayoutToPlayer(1, RemoteLayoutPreset::wiiRemote);
  EXPECT_EQ(comparable(relay(phoneFrame())), defaults) << "no rotation unless asked for";
  apply(DsuSettings::defaults().copyWith({.rotateGyroInPortrait = true}));
  DsuPadState::Fields rotated = defaults;
  rotated.gyroscope = wire({20, 30, 10});
  rotated.accelerometer = wire({0.2, 0.98, 0.1});
  EXPECT_EQ(comparable(relay(phoneFrame())), rotated);
}

// The DSU server's controller and motor information report the fixed level too.
TEST_F(RoomPadSettings, BatteryLevelInControllerInformationFollowsTheSetting) {
  relay(phoneFrame());
  const auto batteryByte = [&] {
    emulator.received.clear();
    emulator.askPortInfo(h.base, {0});
    const auto replies = emulator.waitFor(1, [](const UdpDatagram& d) {
      return isType(d, dsu::kServerMagic, dsu::kTypePortInfo, dsu::kPortInfoResponseSize);
    });
    return replies.empty() ? -1 : int(replies[0].data[30]);
  };
  EXPECT_EQ(batteryByte(), 2);
  apply(DsuSettings::defaults().copyWith({.reportRealBattery = false}));
  EXPECT_EQ(batteryByte(), 5);
}

// An emulator's rumble reaches the phone at the player's strength, and none while rumble is off.
TEST_F(RoomPadSettings, EmulatorRumbleFollowsTheSettings) {
  const auto rumbleFor = [&](int asked) -> std::optional<int> {
    phone.received.clear();
    emulator.rumble(h.base, 0, asked);
    if (!emulator.roundTrip(h.base)) return std::nullopt;
    std::optional<int> got;
    for (const auto& d : phone.received) {
      if (isRumble(d)) got = d.data[29];
    }
    return got;
  };
  EXPECT_EQ(rumbleFor(200), 200);
  apply(DsuSettings::defaults().copyWith({.rumbleStrength = 0.5}));
  EXPECT_EQ(rumbleFor(200), 100);
  apply(DsuSettings::defaults().copyWith({.rumbleEnabled = false}));
  EXPECT_EQ(rumbleFor(200), std::nullopt) << "rumble off: nothing reaches the phone";
  apply(DsuSettings::defaults());
  EXPECT_EQ(rumbleFor(200), 200);
}

// At 60 Hz a burst of frames reaches the emulator as a few, the newest last; event-driven sends
// every one.
TEST_F(RoomPadSettings, BroadcastRateSendsTheNewestStateAtMostThatOften) {
  constexpr int kBurst = 200;
  const auto burst = [&] {
    emulator.received.clear();
    for (int i = 0; i < kBurst; ++i) phone.sendPad(phoneFrame(float(i)), h.roomPort);
    // The newest state always arrives.
    const auto isNewest = [](const UdpDatagram& d) {
      if (!isPadData(d)) return false;
      return DsuPacketParser::parseServerPadPacket(d.data)->padState.gyroscope().x == 10 + kBurst - 1;
    };
    EXPECT_EQ(emulator.waitFor(1, isNewest).size(), 1u);
    EXPECT_TRUE(emulator.roundTrip(h.base));
    return emulator.count(isPadData);
  };
  EXPECT_EQ(burst(), size_t(kBurst)) << "event-driven";
  apply(DsuSettings::defaults().copyWith({.broadcastRateMode = DsuBroadcastRateMode::hz60}));
  const size_t limited = burst();
  EXPECT_GE(limited, 1u);
  EXPECT_LT(limited, size_t(kBurst) / 4) << "a burst read within a few periods goes out as a few frames";
}

// A phone holding A and the stick right goes silent without a leave: the emulator gets a pad at
// rest once, an emulator that subscribes afterwards gets it too, and the card says the phone is not
// heard (the card's text: home_presenter_test). Its next frame restores it all; the slot stays until the eviction.
TEST_F(RoomPadSettings, ASilentPhoneLetsGo) {
  DsuPadState::Fields held;
  held.buttons2 = dsu::kButtonA;
  held.leftStickX = 255;
  held.gyroscope = {40, 0, 0};
  held.battery = 4;
  held.connectionType = 2;
  held.model = 2;
  const DsuPadState holding(held);
  EXPECT_EQ(relay(holding).buttons2(), dsu::kButtonA);

  emulator.received.clear();
  h.advance(std::chrono::duration_cast<std::chrono::microseconds>(RoomFramePath::kSilentAfter + 100ms));
  const auto released = emulator.waitFor(1, isPadData);
  ASSERT_EQ(released.size(), 1u) << "the emulator hears the phone let go";
  const DsuPadState resting = DsuPacketParser::parseServerPadPacket(released[0].data)->padState;
  EXPECT_EQ(resting.buttons2(), 0);
  EXPECT_EQ(resting.leftStickX(), 128);
  EXPECT_EQ(resting.leftStickY(), 128);
  EXPECT_EQ(resting.analogL2(), 0);
  EXPECT_EQ(resting.gyroscope(), DsuVector3{});
  EXPECT_EQ(resting.accelerometer(), (DsuVector3{0, -1, 0})) << "at rest";
  EXPECT_EQ(resting.battery(), 4);

  EmulatorClient later;
  later.subscribe(h.base);
  const auto answer = later.waitFor(1, isPadData);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(DsuPacketParser::parseServerPadPacket(answer[0].data)->padState.buttons2(), 0)
      << "a renewed subscription is not answered with the held A";

  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil(
      [&] { return h.room->currentSnapshot().playersNotHeard == std::vector<int>{1}; }));
  EXPECT_TRUE(h.slot(1).isConnected);

  EXPECT_EQ(relay(holding).buttons2(), dsu::kButtonA) << "its next frame restores it";
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.room->currentSnapshot().playersNotHeard.empty(); }));
}

}  // namespace
}  // namespace kestrune::room_test
