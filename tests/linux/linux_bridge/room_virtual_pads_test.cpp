// A playing phone asks the room for virtual gamepads; the room asks the real Linux bridge, whose
// /dev/uinput is the recording stand-in. The mode is announced and saved only when the gamepads
// were made; otherwise the room stays on DSU only, says why, and every phone hears the mode in use.
#include <gtest/gtest.h>

#include <linux/input.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "linux/runner/linux_bridge/kestrune_linux_bridge.h"
#include "linux/runner/linux_bridge/virtual_keyboard.h"
#include "tests/app/pairing/room_test_support.h"
#include "tests/support/fake_uinput_io.h"

namespace kestrune::room_test {
namespace {

using Reason = DesktopOutputModeRefusedEvent::Reason;

TEST(RoomVirtualGamepads, AreAnnouncedAndSavedOnlyWhenTheHostMadeThem) {
  struct Case {
    const char* name;
    bool exists, writable, opens;
    std::optional<Reason> refused;  // none: the gamepads are made
  };
  const Case cases[] = {
      {"no /dev/uinput", false, false, false, Reason::noDevice},
      {"no write access to it", true, false, false, Reason::noPermission},
      {"the device does not open", true, true, false, Reason::notMade},
      {"the device makes the gamepad", true, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomHarness h;
    auto io = std::make_shared<kestrune::testing::FakeUinputIo>();
    io->exists = c.exists;
    io->can_read_write = c.writable;
    io->fail_open = !c.opens;
    auto commands = std::make_shared<kestrune::testing::FakeCommandRunner>();
    // The host answers on the room's own messenger, in place of the harness's stand-in.
    kestrune_bridge::KestruneLinuxBridge host(
        std::shared_ptr<engine::BinaryMessenger>(&h.messenger, [](engine::BinaryMessenger*) {}),
        kestrune_bridge::UinputPadBackendSeams{.io = io, .commands = commands},
        kestrune_bridge::HostSystemSeams{.commands = commands});
    PhoneSimulator phone(0x5001);
    h.pair(phone, 0);
    std::vector<DesktopCrossDeviceEvent> events;
    auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });

    phone.sendJson({{"t", "output_mode"}, {"k", h.room->sessionKey()}, {"vg", true}, {"persona", "xboxSeries"},
                    {"p", 1}, {"seq", 3}},
                   h.roomPort);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !events.empty(); }));
    ASSERT_TRUE(h.roundTrip());
    ASSERT_EQ(events.size(), 1u);
    std::vector<nlohmann::json> joined;
    for (const auto& d : phone.received) {
      if (jsonType("joined")(d)) joined.push_back(*jsonOf(d));
    }
    ASSERT_GE(joined.size(), 2u) << "the phone hears the mode in use after its request";
    const auto record = *h.store->read(PairingRoomService::kSettingsKey).value;
    const auto snapshot = h.room->currentSnapshot();
    size_t made = 0;
    // Gamepads only: the bridge makes its macro keyboard on its own at the start.
    for (const auto& device : io->Devices()) {
      made += device.created && !device.destroyed && device.setup.id.product != kestrune_bridge::kVirtualKeyboardProduct;
    }

    if (c.refused) {
      const auto* refused = std::get_if<DesktopOutputModeRefusedEvent>(&events[0]);
      ASSERT_NE(refused, nullptr) << "no \"Output Mode Updated\" for gamepads that were not made";
      EXPECT_EQ(refused->reason, *c.refused);
      EXPECT_EQ(refused->persona, app::NativeGamepadPersona::xboxSeries) << "names the mode asked for";
      EXPECT_EQ(refused->triggeredByPlayerNumber, 1);
      EXPECT_FALSE(snapshot.isVirtualGamepadEnabled) << "chip and headline stay on DSU only";
      EXPECT_EQ(snapshot.persona, app::NativeGamepadPersona::dualsense);
      EXPECT_EQ(joined.back()["vg"], false);
      EXPECT_EQ(joined.back()["persona"], "dualsense");
      EXPECT_EQ(record.value("isVirtualGamepadEnabled", false), false) << record.dump();
      EXPECT_EQ(record.value("persona", "dualsense"), "dualsense") << record.dump();
      EXPECT_EQ(made, 0u);
    } else {
      const auto* updated = std::get_if<DesktopOutputModeUpdatedEvent>(&events[0]);
      ASSERT_NE(updated, nullptr);
      EXPECT_TRUE(updated->isVirtualGamepadEnabled);
      EXPECT_TRUE(snapshot.isVirtualGamepadEnabled);
      EXPECT_EQ(joined.back()["vg"], true);
      EXPECT_EQ(joined.back()["persona"], "xboxSeries");
      EXPECT_EQ(record.value("isVirtualGamepadEnabled", false), true) << record.dump();
      EXPECT_EQ(record.value("persona", ""), "xboxSeries") << record.dump();
      EXPECT_EQ(made, 1u) << "player 1's gamepad";
    }
  }
}

// The value the newest batch written to the pad gave an event, if it named it.
std::optional<int32_t> lastValueOf(const kestrune::testing::FakeUinputDevice& pad, uint16_t type, uint16_t code) {
  if (pad.writes.empty()) return std::nullopt;
  const auto& batch = pad.writes.back();
  for (size_t at = 0; at + sizeof(input_event) <= batch.size(); at += sizeof(input_event)) {
    input_event event;
    std::memcpy(&event, batch.data() + at, sizeof event);
    if (event.type == type && event.code == code) return event.value;
  }
  return std::nullopt;
}

// The virtual pad of a playing phone, made by the real Linux bridge on the stand-in /dev/uinput:
// what the player's settings say reaches it (the stick deadzone, the rumble switch and strength
// for a game's force feedback), and a phone that falls silent lets go of what it held.
TEST(RoomVirtualGamepads, FollowThePlayersSettingsAndLetGoOfASilentPhone) {
  RoomHarness h(/*virtualGamepads=*/true);
  auto io = std::make_shared<kestrune::testing::FakeUinputIo>();
  auto commands = std::make_shared<kestrune::testing::FakeCommandRunner>();
  kestrune_bridge::KestruneLinuxBridge host(
      std::shared_ptr<engine::BinaryMessenger>(&h.messenger, [](engine::BinaryMessenger*) {}),
      kestrune_bridge::UinputPadBackendSeams{.io = io, .commands = commands},
      kestrune_bridge::HostSystemSeams{.commands = commands});
  PhoneSimulator phone(0x5002);
  h.pair(phone, 0);
  const auto gamepad = [&]() -> std::optional<kestrune::testing::FakeUinputDevice> {
    for (const auto& device : io->Devices()) {
      if (device.created && !device.destroyed && device.setup.id.product != kestrune_bridge::kVirtualKeyboardProduct) {
        return device;
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return gamepad().has_value(); }));
  const int fd = gamepad()->fd;
  const auto padShows = [&](uint16_t type, uint16_t code, int32_t value) {
    return kestrune::testing::RunMainLoopUntil([&] { return lastValueOf(io->Device(fd), type, code) == value; });
  };

  DsuPadState::Fields held;
  held.buttons2 = dsu::kButtonA;
  held.leftStickX = 160;  // 25 % right
  held.connectionType = 2;
  held.model = 2;
  phone.sendPad(DsuPadState(held), h.roomPort);
  ASSERT_TRUE(padShows(EV_KEY, BTN_EAST, 1)) << "A held";
  EXPECT_NE(lastValueOf(io->Device(fd), EV_ABS, ABS_X), 0);

  h.room->setPadShaping(PadShaping::of(DsuSettings::defaults().copyWith({.leftStickDeadzone = 0.3})));
  h.room->relaySubscriberCount(h.base);
  phone.sendPad(DsuPadState(held), h.roomPort);
  EXPECT_TRUE(padShows(EV_ABS, ABS_X, 0)) << "25 % is within a 30 % deadzone";

  // A game's force feedback reaches the phone at the player's strength, and none with rumble off.
  const auto rumbleReached = [&](int want) {
    return kestrune::testing::RunMainLoopUntil([&] {
      for (const auto& d : phone.received) {
        if (isRumble(d) && d.data[29] == want) return true;
      }
      return false;
    });
  };
  uint32_t request = 1;
  size_t heard = 0;  // the rumble events the UI thread has had (the room hears them first)
  auto listening = h.bridge.rumbleEvents().listen([&](const app::NativeRumbleEvent&) { ++heard; });
  const auto gamePlaysRumble = [&] {
    const size_t before = heard;
    io->GameUploadRumble(fd, request++, 0, 65535, 0);
    io->GameSend(fd, EV_FF, 0, 1);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return heard > before; }));
  };
  gamePlaysRumble();
  EXPECT_TRUE(rumbleReached(255));
  phone.received.clear();
  h.room->setPadShaping(PadShaping::of(DsuSettings::defaults().copyWith({.rumbleStrength = 0.5})));
  gamePlaysRumble();
  EXPECT_TRUE(rumbleReached(128));
  phone.received.clear();
  h.room->setPadShaping(PadShaping::of(DsuSettings::defaults().copyWith({.rumbleEnabled = false})));
  gamePlaysRumble();
  // The rumble after it is turned on again is the first the phone hears: none came while it was off.
  h.room->setPadShaping(PadShaping::of(DsuSettings::defaults().copyWith({.rumbleStrength = 0.2})));
  gamePlaysRumble();
  ASSERT_TRUE(rumbleReached(51));
  ASSERT_TRUE(h.roundTrip());
  size_t rumbles = 0;
  for (const auto& d : phone.received) rumbles += isRumble(d);
  EXPECT_EQ(rumbles, 1u) << "rumble off: the game's force feedback did not reach the phone";

  // The phone goes silent holding A: the pad lets go.
  phone.sendPad(DsuPadState(held), h.roomPort);
  ASSERT_TRUE(padShows(EV_KEY, BTN_EAST, 1));
  // The pad still shows A from before: the frame is taken (and stamped) before the clock moves on.
  ASSERT_TRUE(h.roundTrip());
  h.advance(std::chrono::duration_cast<std::chrono::microseconds>(RoomFramePath::kSilentAfter) +
            std::chrono::milliseconds(100));
  EXPECT_TRUE(padShows(EV_KEY, BTN_EAST, 0)) << "A released";
  phone.sendPad(DsuPadState(held), h.roomPort);
  EXPECT_TRUE(padShows(EV_KEY, BTN_EAST, 1)) << "its next frame holds A again";
}

}  // namespace
}  // namespace kestrune::room_test
