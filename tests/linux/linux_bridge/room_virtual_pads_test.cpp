// A playing phone asks the room for virtual gamepads; the room asks the real Linux bridge, whose
// /dev/uinput is the recording stand-in. The mode is announced and saved only when the gamepads
// were made; otherwise the room stays on DSU only, says why, and every phone hears the mode in use.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrune::room_test
