// The player-slot table's own rules, which the room relies on without seeing them: which slots a
// change leaves verified, one endpoint and one device per player, swapped players taking their
// tables along, and the bounds of the tables strangers feed.
#include <gtest/gtest.h>

#include <functional>

#include "app/core/pairing/player_slot_table.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

RoomPlayerSlot slotTableTestSeat(int player, const std::string& deviceId, const std::string& address) {
  RoomPlayerSlot slot = PlayerSlotTable::emptySlot(player);
  slot.isConnected = true;
  slot.deviceId = deviceId;
  slot.remoteIp = address;
  return slot;
}

TEST(PlayerSlotTable, OnlyAChangeOfWhatSlotsShowMakesTheOthersRebuildAgain) {
  struct Case {
    const char* change;
    std::function<void(PlayerSlotTable&)> apply;
    bool othersStayVerified;
  };
  const Case cases[] = {
      {"a slot rebuilt from the same facts",
       [](PlayerSlotTable& table) { table.setRebuiltSlot(3, slotTableTestSeat(3, "DSU-00000003", "10.0.0.3")); },
       true},
      {"motion and ping", [](PlayerSlotTable& table) {
         table.setMotion(1, 1, 2, 3);
         table.setPing(1, 12);
       }, true},
      {"a slot replaced", [](PlayerSlotTable& table) { table.setSlot(3, slotTableTestSeat(3, "x", "10.0.0.3")); }, false},
      {"a profile remembered",
       [](PlayerSlotTable& table) {
         table.rememberProfile("phone", "Rae", "Pixel", "10.0.0.9", std::nullopt, std::nullopt, 50, true, 0, 1000);
       },
       false},
      {"two players swapped", [](PlayerSlotTable& table) { table.swapPlayers(3, 4); }, false},
  };
  for (const auto& c : cases) {
    PlayerSlotTable table;
    table.setRebuiltSlot(1, slotTableTestSeat(1, "DSU-00000001", "10.0.0.1"));
    table.setRebuiltSlot(2, slotTableTestSeat(2, "DSU-00000002", "10.0.0.2"));
    ASSERT_TRUE(table.isVerified(1) && table.isVerified(2)) << c.change;
    c.apply(table);
    EXPECT_EQ(table.isVerified(1), c.othersStayVerified) << c.change;
    EXPECT_EQ(table.isVerified(2), c.othersStayVerified) << c.change;
  }
}

TEST(PlayerSlotTable, AnEndpointAndADeviceDriveOnePlayerOnly) {
  PlayerSlotTable table;
  const UdpEndpoint phone{"10.0.0.5", 40000};
  table.setSlot(1, slotTableTestSeat(1, "A", "10.0.0.5"));
  table.setEndpoint(1, phone, std::string("A"));
  table.setListeningPort(1, 26760);
  EXPECT_EQ(table.playerAtEndpoint(phone), 1);
  EXPECT_EQ(table.playerAtEndpoint({"10.0.0.5", 26760}), 1) << "its listening port is the phone too";

  // Another player reached at the same endpoint takes it: player 1 keeps neither it nor its port.
  table.setEndpoint(2, phone, std::string("B"));
  EXPECT_FALSE(table.endpoint(1).has_value());
  EXPECT_EQ(table.listeningPort(1), 0);
  EXPECT_EQ(table.playerAtEndpoint(phone), 2);

  // The device of player 1 now reached for player 3 from elsewhere: player 1 loses its endpoint.
  table.setEndpoint(1, {"10.0.0.5", 40001}, std::string("A"));
  table.setEndpoint(3, {"10.0.0.5", 40002}, std::string("A"));
  EXPECT_FALSE(table.endpoint(1).has_value());
  EXPECT_EQ(table.endpoint(2), phone);
  EXPECT_TRUE(table.anyEndpoint());

  // A port of 0 is nobody's endpoint.
  table.setEndpoint(4, {"10.0.0.6", 0}, std::nullopt);
  EXPECT_FALSE(table.endpoint(4).has_value());
}

TEST(PlayerSlotTable, SwappedPlayersTakeTheirDevicesServerIdsEndpointsAndTimesAlong) {
  PlayerSlotTable table;
  table.setSlot(1, slotTableTestSeat(1, "DSU-0000000A", "10.0.0.1"));
  table.mapDeviceToPlayer("DSU-0000000A", 1);
  table.acceptServerIdOfDevice("DSU-0000000A", 1);
  table.setEndpoint(1, {"10.0.0.1", 5001}, std::string("DSU-0000000A"));
  table.setListeningPort(1, 26760);
  table.noteSeen(1, 7s);

  table.swapPlayers(1, 2);
  EXPECT_EQ(table.slot(2).deviceId, "DSU-0000000A");
  EXPECT_EQ(table.slot(2).playerNumber, 2);
  EXPECT_EQ(table.slot(1).playerNumber, 1);
  EXPECT_FALSE(table.slot(1).isConnected);
  EXPECT_EQ(table.playerOfDeviceId("DSU-0000000A"), 2);
  EXPECT_EQ(table.playerOfServerId(0xA), 2);
  EXPECT_EQ(table.endpoint(2), (UdpEndpoint{"10.0.0.1", 5001}));
  EXPECT_EQ(table.listeningPort(2), 26760);
  EXPECT_EQ(table.lastSeenAt(2), 7s);
  EXPECT_FALSE(table.endpoint(1).has_value());
  EXPECT_FALSE(table.lastSeenAt(1).has_value());

  // Letting player 2 go clears where it was reached and what drove it, not who it was.
  table.clearRuntime(2);
  EXPECT_FALSE(table.endpoint(2).has_value());
  EXPECT_EQ(table.listeningPort(2), 0);
  EXPECT_FALSE(table.lastSeenAt(2).has_value());
  EXPECT_FALSE(table.playerOfServerId(0xA).has_value());
  EXPECT_EQ(table.playerOfDeviceId("DSU-0000000A"), 2);
}

TEST(PlayerSlotTable, TablesStrangersFeedStayBoundedAndKeepWhatASlotShows) {
  PlayerSlotTable table;
  table.setSlot(1, slotTableTestSeat(1, "kept-device", "10.0.0.1"));
  table.mapDeviceToPlayer("kept-device", 1);
  table.rememberProfile("kept-device", "Kept", "Pixel", "10.0.0.1", std::nullopt, std::nullopt, 80, true, 0, 0);
  for (int i = 0; i < 200; ++i) {
    const std::string id = "stranger-" + std::to_string(i);
    table.mapDeviceToPlayer(id, 2);
    table.rememberProfile(id, "S", "M", "10.1.0.1", std::nullopt, std::nullopt, 50, true, 0, 1000 + i);
    table.startCooldown(id, std::chrono::microseconds(i));
  }
  EXPECT_EQ(table.playerOfDeviceId("kept-device"), 1) << "the device a slot shows is forgotten last";
  EXPECT_EQ(table.playerOfDeviceId("stranger-199"), 2) << "the newest always gets in";
  EXPECT_FALSE(table.playerOfDeviceId("stranger-0").has_value());
  ASSERT_NE(table.rememberedDevice("kept-device"), nullptr);
  EXPECT_LE(table.rememberedDevices().size(), PlayerSlotTable::kMaxRememberedDevices);
  EXPECT_EQ(table.rememberedDevice("stranger-0"), nullptr);
  EXPECT_NE(table.rememberedDevice("stranger-199"), nullptr);

  // The oldest cooldown made room for the newer ones; a cooldown over is dropped when asked.
  EXPECT_FALSE(table.isWithinCooldown("stranger-0", 1ms));
  EXPECT_TRUE(table.isWithinCooldown("stranger-199", 1ms));
  EXPECT_FALSE(table.isWithinCooldown("stranger-199", PlayerSlotTable::kDisconnectCooldown + 1ms));
  table.dropExpiredCooldowns(1h);
  EXPECT_FALSE(table.hasCooldowns());
}

}  // namespace
}  // namespace kestrune
