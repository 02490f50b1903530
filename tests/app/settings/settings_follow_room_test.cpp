// The room follows the settings record (SettingsRoomFollower, which the root view makes at the
// start): a setting changed on the desktop acts on the next frame an emulator gets, without a
// restart. The room and the settings holder come from their modules as the application registers
// them; a phone and a DSU client talk to the room over loopback.
#include <gtest/gtest.h>

#include "app/core/di/modules/feature_modules.h"
#include "app/core/di/service_registry.h"
#include "app/core/storage/state_store.h"
#include "app/features/settings/settings_cubit.h"
#include "app/features/settings/settings_room_follower.h"
#include "tests/app/helpers/app_test_helpers.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune {
namespace {

TEST(SettingsFollowedByTheRoom, AChangedSettingActsOnTheNextFrame) {
  test::resetRuntime();
  test::TempDir dir;
  StateStore::install(StateStore::open(dir.path()));
  engine::EngineMessenger messenger;
  ServiceRegistry registry;
  ShellEnvironment environment;
  environment.messenger = &messenger;
  registerNativeBridgeModule(registry, environment);
  registerPairingModule(registry, environment);
  registerSettingsModule(registry, environment);
  {
    auto settings = registry.get<SettingsCubit>();
    settings->setInvertGyroPitch(true);  // stored before the room starts: it starts with it
    auto room = registry.get<PairingRoomService>();
    SettingsRoomFollower following(settings, room);
    const auto snapshot = room->initializeRoom();
    ASSERT_TRUE(snapshot.session);
    ASSERT_FALSE(snapshot.openRelayPorts.empty());

    room_test::PhoneSimulator phone(0x5E11);
    phone.sendHello(*snapshot.session, room->boundRoomPort(), 0, phone.port());
    ASSERT_EQ(phone.waitFor(1, room_test::isPairAck).size(), 1u);
    room_test::EmulatorClient emulator;
    emulator.subscribe(snapshot.baseRelayPort);
    ASSERT_EQ(emulator.waitFor(1, room_test::isPadData).size(), 1u);

    // The phone streams; the pitch the emulator reads, once it has a frame of the phone's.
    const auto pitchOnceItIs = [&](double wanted) {
      std::optional<double> pitch;
      SourceHandle stream = scheduleTimeout(std::chrono::milliseconds(10), [&] {
        phone.sendPad(room_test::padState({0, 0, 1}, {12, 0, 0}), room->boundRoomPort());
        return true;
      });
      kestrune::testing::RunMainLoopUntil([&] {
        for (const auto& d : emulator.received) {
          if (!room_test::isPadData(d)) continue;
          const double x = DsuPacketParser::parseServerPadPacket(d.data)->padState.gyroscope().x;
          if (x != 0) pitch = x;
        }
        emulator.received.clear();
        return pitch == wanted;
      });
      return pitch;
    };
    EXPECT_EQ(pitchOnceItIs(-12), -12) << "the stored setting acts from the start";
    settings->setInvertGyroPitch(false);
    EXPECT_EQ(pitchOnceItIs(12), 12) << "the change acts without a restart";
    settings->setGyroSensitivity(2.0);
    EXPECT_EQ(pitchOnceItIs(24), 24);
  }
  registry.reset();
  test::resetRuntime();
}

}  // namespace
}  // namespace kestrune
