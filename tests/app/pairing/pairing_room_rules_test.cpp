// The room's rules that need no second peer, and the mended cases: settings, the outgoing queue,
// slot takeover, resends after leaving, gates of the control messages.
#include <gtest/gtest.h>

#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;

// Each case hands a stored map to a room that is built but not initialized, so the snapshot shows
// purely what was derived from the map. Unusable values fall back one by one to the defaults: room
// port 26759, relay base 26760, the dualsense persona and a deck of four. The relay side claims
// the base port and the one after it, and a room port on either is moved, normally to base minus
// one.
TEST(PairingRoomSettings, StoredMapIsCheckedAndTheRoomPortNeverSitsOnTheRelayPorts) {
  const nlohmann::json object = {{"i", 0}, {"a", "volumeUp"}, {"s", 1}, {"e", true}};
  const nlohmann::json other = {{"i", 2}, {"a", "mediaNextTrack"}, {"s", 2}, {"e", false}};
  struct Case {
    const char* name;
    nlohmann::json stored;
    int roomPort;
    int baseRelayPort;
    app::NativeGamepadPersona persona;
    size_t deckSize;
  };
  const auto dualsense = app::NativeGamepadPersona::dualsense;
  // With base 1024 the port below would be 1023, so the room goes to 1026 instead, just past the
  // two relay ports. In the last case "x" gives the default 26759, which is base 26758 plus one,
  // so the room ends up on 26757.
  const Case cases[] = {
      {"room on the base port", {{"roomPort", 26760}, {"baseRelayPort", 26760}}, 26759, 26760, dualsense, 4},
      {"room above base 1024", {{"roomPort", 1025}, {"baseRelayPort", 1024}}, 1026, 1024, dualsense, 4},
      {"ports out of range ignored", {{"roomPort", 80}, {"baseRelayPort", 65535}}, 26759, 26760, dualsense, 4},
      {"unknown persona ignored", {{"persona", "xbox"}}, 26759, 26760, dualsense, 4},
      {"known persona taken", {{"persona", "switchPro"}}, 26759, 26760, app::NativeGamepadPersona::switchPro, 4},
      {"deck with a number in it", {{"deckButtons", {object, 5, other}}}, 26759, 26760, dualsense, 2},
      {"deck of non-objects ignored", {{"deckButtons", {1, 2}}}, 26759, 26760, dualsense, 4},
      {"a map that is not an object", nlohmann::json::array({1, 2}), 26759, 26760, dualsense, 4},
      {"wrong types, colliding base", {{"roomPort", "x"}, {"baseRelayPort", 26758}}, 26757, 26758, dualsense, 4},
  };
  for (const Case& c : cases) {
    RoomHarness h(false, c.stored, /*initialize=*/false);
    const auto snapshot = h.room->currentSnapshot();
    EXPECT_EQ(snapshot.roomPort, c.roomPort) << c.name;
    EXPECT_EQ(snapshot.baseRelayPort, c.baseRelayPort) << c.name;
    EXPECT_EQ(snapshot.persona, c.persona) << c.name;
    ASSERT_EQ(snapshot.deckButtons.size(), c.deckSize) << c.name;
    for (size_t i = 0; i < snapshot.deckButtons.size(); ++i) {
      EXPECT_EQ(snapshot.deckButtons[i].slotIndex, static_cast<int>(i)) << c.name << ": indexes without gaps";
    }
  }
}

// The relay base is the first argument and the room port the second. Base plus one is the second
// relay port, so with a base of 30002 a request for 30003 ends on 30001. That second port is kept
// clear even though only the base port is open at this point.
TEST(PairingRoomSettings, UpdatePortsMovesTheRoomOffTheRelayPortsAndRenewsTheSession) {
  RoomHarness h;
  const auto before = h.room->currentSnapshot();
  const int base = h.base + 2;
  const auto after = h.room->updatePorts(base, base + 1);
  EXPECT_EQ(after.roomPort, base - 1);
  EXPECT_EQ(after.baseRelayPort, base);
  EXPECT_EQ(after.payload.port, base - 1) << "the socket was bound again";
  EXPECT_EQ(after.openRelayPorts, std::vector<int>({base}));
  EXPECT_NE(after.qrUri, before.qrUri);
}

TEST(PairingRoomSettings, TheFirewallAnswerStaysInTheRoomsState) {
  RoomHarness h(false, std::nullopt, /*initialize=*/false);
  h.host.answer("isUdpPortAllowedInFirewall", engine::EncodableValue(false));
  h.host.answer("ensureUdpPortAllowedInFirewall", engine::EncodableValue(false));
  std::vector<std::optional<bool>> seen;
  auto subscription =
      h.room->snapshots().listen([&](const PairingRoomSnapshot& s) { seen.push_back(s.isFirewallPortOpen); });
  // The host's answer comes back through the main loop, so the returned snapshot cannot hold it
  // yet. An empty optional means unanswered and must stay distinct from false, which means
  // refused.
  EXPECT_EQ(h.room->initializeRoom().isFirewallPortOpen, std::nullopt) << "no answer yet";
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.room->currentSnapshot().isFirewallPortOpen.has_value(); }));
  EXPECT_EQ(h.room->currentSnapshot().isFirewallPortOpen, false) << "the user declined the prompt";
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !seen.empty() && seen.back() == std::optional(false); }))
      << "the screens are told";

  // New ports are asked anew; the earlier answer no longer stands for them.
  h.host.answer("isUdpPortAllowedInFirewall", engine::EncodableValue(true));
  // The prompt is still set to answer false, so the true seen below can only come from the check,
  // and the empty value here shows that the earlier false was dropped.
  EXPECT_EQ(h.room->updatePorts(h.base + 2, h.base + 3).isFirewallPortOpen, std::nullopt);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.room->currentSnapshot().isFirewallPortOpen.has_value(); }));
  EXPECT_EQ(h.room->currentSnapshot().isFirewallPortOpen, true);
}

// The queue for a player holds 256 datagrams. Sending 300 while the transport refuses them pushes
// out the first 300 - 256 = 44, so the phone gets numbers 44 through 299.
TEST(PairingRoomSending, FullQueueKeepsTheNewestAndJsonAlsoReachesTheListeningPort) {
  RoomHarness h;
  PhoneSimulator phone(0x10);
  Peer listening;
  phone.sendHello(h.session(), h.roomPort, 0, listening.port());
  phone.waitFor(1, isPairAck);
  listening.waitFor(1, isPairAck);
  h.advance(1s);  // the ack resends are out of the way
  ASSERT_TRUE(h.roundTrip());
  phone.received.clear();
  listening.received.clear();

  h.transport->refuseSends(true);
  for (int i = 0; i < 300; ++i) {
    // Bytes 1 and 2 carry the running number, high byte first: 299 becomes 0x01, 0x2B.
    const std::vector<uint8_t> fragment{0x4B, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    h.room->sendRawDatagramToPlayer(1, fragment);
  }
  h.transport->refuseSends(false);
  h.advance(1ms);
  const auto got = phone.waitFor(256, [](const UdpDatagram& d) { return d.data.size() == 3; });
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ((got.front().data[1] << 8 | got.front().data[2]), 44) << "the oldest 44 were dropped";
  EXPECT_EQ((got.back().data[1] << 8 | got.back().data[2]), 299);
  // Silence can only be judged once the room has worked through what came before, so a round trip
  // is awaited before the check that nothing arrived.
  ASSERT_TRUE(h.roundTrip());
  EXPECT_TRUE(listening.received.empty()) << "binary datagrams go to the endpoint only";

  const std::string json = R"({"t":"second_screen_state"})";
  h.room->sendRawDatagramToPlayer(1, std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  EXPECT_EQ(listening.waitFor(1, jsonType("second_screen_state")).size(), 1u);
  EXPECT_EQ(phone.waitFor(1, jsonType("second_screen_state")).size(), 1u);
}

// The phone leaves right after its first ack, before the resends at 150 ms and 600 ms are due. One
// second covers both, so a count above one would mean that a pending resend outlived the player.
TEST(PairingRoomSlots, AckResendsStopWhenThePlayerLeaves) {
  RoomHarness h;
  PhoneSimulator phone(0x20);
  h.pair(phone, 0);
  h.room->disconnectPlayer(1, /*forgetDevice=*/true);
  h.advance(1s);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(phone.count(isPairAck), 1u) << "a phone that was let go is not told it was accepted";
}

TEST(PairingRoomSlots, SlotTakenOverFromAReservationIsNoLongerDrivenByTheOldPhone) {
  RoomHarness h;
  PhoneSimulator old(0x30);
  h.pair(old, 0);
  // With players 2 to 8 filled, the slot kept for the old phone is the only one a newcomer can
  // get.
  for (int i = 0; i < 7; ++i) h.room->simulateFriendJoinOrReconnect();  // players 2..8
  old.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  h.advance(13s);  // evicted: slot 1 is kept for it
  ASSERT_TRUE(h.slot(1).isReconnectReserved);
  PhoneSimulator newcomer(0x31);
  newcomer.sendJson({{"t", "join"}, {"k", h.room->sessionKey()}, {"id", "newcomer"}, {"n", "Newcomer"}, {"seq", 1}},
                    h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).deviceId == "newcomer"; }));

  EmulatorClient emulator;
  // The base relay port carries players 1 to 4, so input from the old phone for player 1 would
  // show up here. The first state of the four is awaited and cleared, otherwise it would be
  // mistaken for new input.
  emulator.subscribe(h.base);
  emulator.waitFor(4, isPadData);  // players 1..4 play
  emulator.received.clear();
  old.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(h.slot(1).deviceId, "newcomer");
  EXPECT_TRUE(emulator.received.empty()) << "the old phone no longer drives player 1";
}

TEST(PairingRoomGates, LeaveAndBeaconsFromOthersDoNotTouchAPlayer) {
  RoomHarness h;
  PhoneSimulator phone(0x40);
  h.pair(phone, 0);
  PhoneSimulator other(0x41, "127.0.0.2");
  other.sendJson({{"t", "leave"}, {"id", "DSU-00000040"}, {"p", 1}, {"seq", 3}}, h.roomPort);
  other.sendJson({{"t", "lan_beacon"}, {"id", "DSU-00000040"}, {"n", "Mallory"}, {"lp", other.port()}}, h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_TRUE(h.slot(1).isConnected) << "a device id alone opens nothing";
  EXPECT_NE(h.slot(1).playerName, "Mallory");
  EXPECT_EQ(other.count(jsonType("ack")), 0u);

  phone.sendJson({{"t", "leave"}, {"id", "DSU-00000040"}, {"p", 1}, {"seq", 4}}, h.roomPort);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.slot(1).isConnected; }));
  EXPECT_EQ(phone.waitFor(1, jsonType("ack")).size(), 1u) << "the player's own endpoint is answered";
}

TEST(PairingRoomNames, GenericNamesAndModels) {
  struct Case {
    std::optional<std::string> name;
    bool generic;
  };
  // Generic means absent, blank or a stock name, whatever the case. Player or p counts only when
  // nothing but a number follows, so "P 12" is generic while "Player Two" and "p3x" are real
  // names.
  for (const Case& c : {Case{std::nullopt, true}, Case{"  ", true}, Case{"Oyuncu", true}, Case{"Player 2", true},
                        Case{"p3", true}, Case{"P 12", true}, Case{"KESTRUNE MOBILE", true}, Case{"Ada", false},
                        Case{"Player Two", false}, Case{"p3x", false}}) {
    EXPECT_EQ(PairingRoomService::isGenericPlayerName(c.name), c.generic) << c.name.value_or("(none)");
  }
  EXPECT_TRUE(PairingRoomService::isGenericModelName(std::string("kestrune mobile")));
  EXPECT_FALSE(PairingRoomService::isGenericModelName(std::string("Pixel 9")));
}

// Flags 0 asks for all four slots. Flag 1 goes by slot number, clamped so that 7 becomes 3, and
// flag 2 by MAC; a MAC that matches no slot falls back to all four instead of none.
TEST(PairingRoomDsu, TargetSlotsOfARequest) {
  struct Case {
    const char* name;
    int flags;
    int slot;
    std::array<uint8_t, 6> mac;
    std::vector<int> slots;
  };
  const Case cases[] = {
      {"flags 0", 0, 0, {}, {0, 1, 2, 3}},
      {"by slot, clamped", 1, 7, {}, {3}},
      {"by the MAC of slot 2", 2, 0, DsuPacketBuilder::slotMac(2), {2}},
      {"by an unknown MAC", 2, 0, {}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    DsuClientRequest request;
    request.registrationFlags = c.flags;
    request.slot = c.slot;
    request.mac = c.mac;
    EXPECT_EQ(PairingRoomService::resolveTargetRelaySlots(request), c.slots) << c.name;
  }
}

TEST(PairingRoomDsu, ControllerInformationClampsTheSlots) {
  RoomHarness h;
  EmulatorClient emulator;
  // Slot 9 does not exist and is answered as slot 3, not skipped. Byte 20 of a reply is the slot
  // number.
  emulator.askPortInfo(h.base, {0, 9});
  const auto replies = emulator.waitFor(2, [](const UdpDatagram& d) {
    return isType(d, dsu::kServerMagic, dsu::kTypePortInfo, dsu::kPortInfoResponseSize);
  });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].data[20], 0);
  EXPECT_EQ(replies[1].data[20], 3);
}

}  // namespace
}  // namespace kestrune::room_test

namespace kestrune::room_test {
namespace {

// The stranger has neither the key nor a paired endpoint and causes no event. The second phone is
// not paired either, so the key by itself is enough, and the event takes its player number from p.
TEST(PairingRoomGates, ViewerRequestNeedsTheKeyOrThePlayersOwnEndpoint) {
  RoomHarness h;
  std::vector<DesktopCrossDeviceEvent> events;
  auto subscription = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { events.push_back(e); });
  PhoneSimulator stranger(0x50, "127.0.0.2");
  stranger.sendJson({{"t", "second_screen_ctrl"}, {"p", 2}, {"v", true}, {"seq", 1}}, h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_TRUE(events.empty());

  PhoneSimulator phone(0x51);
  phone.sendJson({{"t", "second_screen_ctrl"}, {"k", h.room->sessionKey()}, {"p", 2}, {"v", true}, {"seq", 1}},
                 h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !events.empty(); }));
  const auto* opened = std::get_if<DesktopSecondScreenViewerOpenedEvent>(&events[0]);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->playerNumber, 2);
}

}  // namespace
}  // namespace kestrune::room_test

namespace kestrune::room_test {
namespace {

// What ships has no test mode: whatever the environment says, lost acks are sent again and silent
// phones are let go on the tick.
TEST(PairingRoomWithoutTestMode, ResendsAcksAndEvictsWhateverTheEnvironmentSays) {
  g_setenv("UI_TEST", "1", TRUE);
  RoomHarness h;
  // The variable lasts only while the room is built; leaving it set would carry it into the tests
  // that run later in this process.
  g_unsetenv("UI_TEST");
  PhoneSimulator phone(0x60);
  h.pair(phone, 0);
  ASSERT_TRUE(h.slot(1).isConnected);
  h.advance(std::chrono::milliseconds(700));
  EXPECT_EQ(phone.waitFor(3, isPairAck).size(), 3u) << "sent at once, after 150 ms and after 600 ms";
  // The phone sends nothing after pairing, so another 14 seconds exceeds the silence the room
  // tolerates.
  h.advance(std::chrono::seconds(14));
  EXPECT_FALSE(h.slot(1).isConnected) << "a silent phone is let go";
}

}  // namespace
}  // namespace kestrune::room_test
