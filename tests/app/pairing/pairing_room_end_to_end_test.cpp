// The room end to end: phones and emulators speak real UDP to the real service on loopback.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "app/core/bridge/bridge_message_codec.h"
#include "core/src/pairing/pairing_crypto_codec.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;
using app::MessageToValue;

// One pad packet as an emulator sees it. The slot counts from 0 within its relay port: slot 1 is
// player 2 on the base port and player 6 on the next one.
struct RelayedFrame {
  int slot = 0;
  uint32_t serverId = 0;
  uint32_t counter = 0;
  DsuPadState state;
};

// Keeps the order of arrival and drops whatever does not parse as pad data, so acks or other
// answers in the list do no harm. Slot and counter are read from the raw bytes, at offsets 20 and
// 32.
std::vector<RelayedFrame> relayedFrames(const std::vector<UdpDatagram>& datagrams) {
  std::vector<RelayedFrame> frames;
  for (const auto& d : datagrams) {
    const auto packet = DsuPacketParser::parseServerPadPacket(d.data);
    if (!packet) continue;
    frames.push_back({d.data[20], packet->senderId, u32At(d.data, 32), packet->padState});
  }
  return frames;
}

// Compares within a tolerance, since values such as 0.1 have no exact binary form.
void expectVector(const DsuVector3& actual, DsuVector3 expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-6) << what;
}

// Callers compare the whole vector, so the order of the ports counts as well as their number.
std::vector<int> openPorts(const RoomHarness& h) { return h.room->currentSnapshot().openRelayPorts; }

// Follows two frames along both ways out of the room: over UDP to the subscribed emulator, and
// through the host bridge to the virtual controller.
TEST(PairingRoomEndToEnd, EmulatorReceivesThePairedPhonesFramesOnItsSlot) {
  RoomHarness h(/*virtualGamepads=*/true);
  EmulatorClient emulator;
  emulator.subscribe(h.base);
  // Waits until the relay has answered, so that neither of the two frames can be sent before the
  // subscription is in place.
  ASSERT_TRUE(emulator.roundTrip(h.base)) << "subscribed before the phone pairs";
  PhoneSimulator phone(0x1234ABCD);
  // The hello's slot counts from 0, the room's players from 1: slot 1 becomes player 2 in
  // h.slot(2).
  h.pair(phone, /*slot=*/1);

  const auto acks = phone.waitFor(1, isPairAck);
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks[0].data[24], 1) << "ack slot of player 2";
  EXPECT_EQ(acks[0].data[25], 0) << "accepted";
  EXPECT_TRUE(h.slot(2).isConnected);
  EXPECT_EQ(h.slot(2).deviceId, "DSU-1234ABCD");

  // Three different values per vector make a swapped or negated axis visible. Acceleration (0.1,
  // 0.2, 0.3) comes out as (-0.1, -0.3, 0.2): x negated, y from negated z, z from y. Gyro (1, 2,
  // 3) comes out as (1, 3, 2).
  phone.sendPad(padState({0.1, 0.2, 0.3}, {1, 2, 3}, dsu::kButtonA), h.roomPort);
  // All zeros stand for a phone with no motion reading; the relay sends (0, -1, 0) in their place.
  phone.sendPad(padState({0, 0, 0}, {0, 0, 0}), h.roomPort);
  const auto frames = relayedFrames(emulator.waitFor(2, isPadData));
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.slot, 1);
    EXPECT_EQ(frame.serverId, h.room->relayServerIdForPort(h.base));
  }
  EXPECT_EQ(frames[0].state.buttons2(), dsu::kButtonA);
  expectVector(frames[0].state.accelerometer(), {-0.1, -0.3, 0.2}, "accelerometer turned into the pad's axes");
  expectVector(frames[0].state.gyroscope(), {1, 3, 2}, "gyroscope yaw and roll exchanged");
  expectVector(frames[1].state.accelerometer(), {0, -1, 0}, "a resting phone reports gravity");
  // The counter grows by exactly one per frame of the slot. The harness clock was not moved
  // between the two frames, so the timestamp has to be pushed forward to stay strictly increasing.
  EXPECT_EQ(frames[1].counter, frames[0].counter + 1);
  EXPECT_GT(frames[1].state.motionTimestampUs(), frames[0].state.motionTimestampUs()) << "same instant, still later";

  // The bridge is called through the main loop, so the calls may come after the UDP frames have
  // arrived.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.bridgeCalls("pushControllerFrame") == 2; }));
  // Argument 0 is the first frame pushed. It carries the same turned axes as the relayed one: yaw
  // 3 is the phone's z and roll 2 its y.
  const auto pushed = h.host.argument<app::VirtualControllerFrame>("pushControllerFrame", 0);
  EXPECT_EQ(pushed.playerNumber, 2);
  EXPECT_DOUBLE_EQ(pushed.gyroYaw, 3);
  EXPECT_DOUBLE_EQ(pushed.gyroRoll, 2);
  EXPECT_NEAR(pushed.accelY, -0.3, 1e-6);
  // Two frames, one mount: the controller is mounted once and then reused.
  EXPECT_EQ(h.bridgeCalls("mountVirtualController"), 1u);
}

// Emulators on several addresses, two on one address with ports of their own, subscribed to all
// slots, to one slot by number or by MAC: while two phones stream by turns, each gets every frame
// of its slots, whole and in order, and none of another slot.
TEST(PairingRoomEndToEnd, EmulatorsOnSeveralAddressesEachGetTheirSlotsFramesInOrder) {
  RoomHarness h;
  // Each phone has its own id and its own loopback address, so the room can tell them apart by
  // either.
  PhoneSimulator second(0x51, "127.0.0.51"), fourth(0x53, "127.0.0.53");
  h.pair(second, /*slot=*/1);
  h.pair(fourth, /*slot=*/3);
  ASSERT_TRUE(h.slot(2).isConnected && h.slot(4).isConnected);

  // One emulator and what it asks for. Flags 0 means all slots, 1 the slot given by number, 2 the
  // slot given by MAC; slots is the set it must then receive, and the test fails on a frame of any
  // other.
  struct Watcher {
    const char* address;
    int flags;
    int slot;
    std::set<int> slots;
    std::unique_ptr<EmulatorClient> emulator;
  };
  std::vector<Watcher> watchers;
  // Expects 1 and 3 although it asks for all slots, because those are the two with a phone.
  watchers.push_back({"127.0.0.41", 0, 0, {1, 3}, nullptr});
  watchers.push_back({"127.0.0.42", 1, 1, {1}, nullptr});
  watchers.push_back({"127.0.0.43", 1, 3, {3}, nullptr});
  watchers.push_back({"127.0.0.41", 1, 3, {3}, nullptr});  // the first one's address, another port
  watchers.push_back({"127.0.0.44", 2, 0, {1}, nullptr});  // slot 1 by its MAC
  for (auto& w : watchers) {
    w.emulator = std::make_unique<EmulatorClient>(w.address);
    // With flags 2 the MAC decides and the slot number is not used: the last watcher passes slot 0
    // and still expects slot 1. The others send an all-zero MAC.
    w.emulator->subscribe(h.base, w.flags, w.slot, w.flags == 2 ? DsuPacketBuilder::slotMac(1) : std::array<uint8_t, 6>{});
    ASSERT_TRUE(w.emulator->roundTrip(h.base)) << w.address;
  }
  // Each phone's first frame goes through the control side; from the second on the frame path
  // takes them alone, in the order they come. The mark rides on a touch point, which the player's
  // settings leave as it is.
  const auto frameMarked = [](int mark) {
    // The mark tells the phone and the position: the phone on slot 1 counts from 1, the one on
    // slot 3 from 101. Odd marks press A and even ones B, so a frame whose parts were mixed from
    // two others shows up.
    DsuPadState::Fields fields;
    fields.touch2 = {true, 1, mark, 0};
    fields.buttons2 = mark % 2 ? dsu::kButtonA : dsu::kButtonB;
    fields.battery = 5;
    fields.connectionType = 2;
    fields.model = 2;
    return DsuPadState(fields);
  };
  second.sendPad(frameMarked(1), h.roomPort);
  fourth.sendPad(frameMarked(101), h.roomPort);
  for (auto& w : watchers) {
    // the answer to its subscription and the first frame, of each of its slots
    ASSERT_EQ(w.emulator->waitFor(2 * w.slots.size(), isPadData).size(), 2 * w.slots.size()) << w.address;
    // The round trip lets anything still under way arrive before the list is cleared; otherwise a
    // late packet of this warm-up would be counted in the stream below.
    ASSERT_TRUE(w.emulator->roundTrip(h.base));
    w.emulator->received.clear();
  }

  // Marks run from 2 to 25 on slot 1 and from 102 to 125 on slot 3, following on from the first
  // frames.
  constexpr int kFrames = 24;
  for (int k = 2; k < 2 + kFrames; ++k) {
    second.sendPad(frameMarked(k), h.roomPort);
    fourth.sendPad(frameMarked(100 + k), h.roomPort);
  }
  for (auto& w : watchers) {
    // 24 frames for a watcher of one slot, 48 for the one that has both.
    const size_t expected = kFrames * w.slots.size();
    ASSERT_EQ(w.emulator->waitFor(expected, isPadData).size(), expected) << w.address << " flags " << w.flags;
    // Gives a surplus frame time to show up, since waiting for the expected number alone would not
    // reveal one more.
    ASSERT_TRUE(w.emulator->roundTrip(h.base));
    const auto frames = relayedFrames(w.emulator->received);
    ASSERT_EQ(frames.size(), expected) << w.address << " flags " << w.flags << ": a frame of another slot, or twice";
    // Order is checked per slot, as the two phones' frames may interleave in any way. The pointers
    // refer into frames, which must not change while the map is in use.
    std::map<int, std::vector<const RelayedFrame*>> bySlot;
    for (const auto& frame : frames) bySlot[frame.slot].push_back(&frame);
    for (const auto& [slot, got] : bySlot) {
      ASSERT_TRUE(w.slots.count(slot)) << w.address << " got slot " << slot;
      // With the total already checked, 24 per slot also proves that no expected slot is missing.
      ASSERT_EQ(got.size(), size_t(kFrames)) << w.address << " slot " << slot;
      for (int i = 0; i < kFrames; ++i) {
        // For example, slot 3 at i = 5 must carry mark 107, which is odd and so presses A.
        const int mark = (slot == 1 ? 2 : 102) + i;
        EXPECT_EQ(got[i]->state.touch2().x, mark) << w.address << " slot " << slot << " frame " << i;
        EXPECT_EQ(got[i]->state.buttons2(), mark % 2 ? dsu::kButtonA : dsu::kButtonB) << w.address << " frame " << i;
        EXPECT_EQ(got[i]->serverId, h.room->relayServerIdForPort(h.base));
        if (i > 0) EXPECT_EQ(got[i]->counter, got[i - 1]->counter + 1) << w.address << " slot " << slot;
      }
    }
  }
}

TEST(PairingRoomEndToEnd, PlayerSixOpensTheUpperRelayPortUntilTheUpperPlayersLeave) {
  RoomHarness h;
  // Four players fill the base port's four slots, so the upper port is still closed.
  for (int i = 0; i < 4; ++i) h.room->simulateFriendJoinOrReconnect();  // players 1..4
  EXPECT_EQ(openPorts(h), std::vector<int>({h.base}));
  h.room->simulateFriendJoinOrReconnect();  // player 5
  PhoneSimulator phone(0x77);
  // Asks for slot 0, which is taken, and gets the next free place: with players 1 to 5 present
  // that is player 6.
  h.pair(phone, 0);
  EXPECT_EQ(h.slot(6).deviceId, "DSU-00000077");
  ASSERT_FALSE(phone.received.empty());
  EXPECT_EQ(phone.received.front().data[24], 1) << "player 6 is slot 1 of the upper port";
  EXPECT_EQ(openPorts(h), std::vector<int>({h.base, h.base + 1}));

  EmulatorClient emulator;
  emulator.subscribe(h.base + 1);
  // A subscription is answered at once with one packet per connected slot, so two come before the
  // phone has sent anything.
  const auto immediate = relayedFrames(emulator.waitFor(2, isPadData));  // players 5 and 6 play
  ASSERT_EQ(immediate.size(), 2u);
  EXPECT_EQ(immediate[0].slot, 0);
  EXPECT_EQ(immediate[1].slot, 1);
  phone.sendPad(padState({0, 0, 1}, {0, 0, 0}), h.roomPort);
  // The wait counts from the start of the list: the two answers plus the new frame make three.
  const auto frames = relayedFrames(emulator.waitFor(3, isPadData));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].slot, 1);
  EXPECT_EQ(frames[2].serverId, h.room->relayServerIdForPort(h.base + 1));

  // The players leave one at a time, to show that the port closes with the last of them and not
  // with the first.
  h.room->disconnectPlayer(5, /*forgetDevice=*/true);
  EXPECT_EQ(openPorts(h), std::vector<int>({h.base, h.base + 1})) << "player 6 still plays";
  h.room->disconnectPlayer(6, true);
  EXPECT_EQ(openPorts(h), std::vector<int>({h.base}));
}

TEST(PairingRoomEndToEnd, RelayServerIdStaysTheSameAcrossSessions) {
  RoomHarness h;
  const uint32_t before = h.room->relayServerIdForPort(h.base);
  h.room->rotateSessionKey();
  // A session lasts 300 s, so 301 s takes the room past its expiry. Together with the rotation
  // this shows that the id does not depend on the session, and the last check that it differs
  // between ports.
  h.advance(301s);  // the room also renews an expired session by itself
  EXPECT_EQ(h.room->relayServerIdForPort(h.base), before);
  EXPECT_NE(h.room->relayServerIdForPort(h.base), h.room->relayServerIdForPort(h.base + 1));
}

// ---- handshake ----------------------------------------------------------------------------------

TEST(PairingRoomHandshake, EmptyRoomGivesTheRequestedSlotAndResendsTheAck) {
  RoomHarness h;
  std::vector<PlayerConnectionEvent> events;
  // The subscription is held in a variable for the whole test, and events is declared before it,
  // so the callback never writes to a dead vector.
  auto subscription = h.room->connectionEvents().listen([&](const PlayerConnectionEvent& e) { events.push_back(e); });
  PhoneSimulator phone(0xCAFE);
  Peer listening;  // the phone's own DSU port, announced in the hello
  // Copied before the hello, because the room shows a new code once a phone has paired; the joined
  // notice must still carry this one's key.
  const DsuPairingSession scanned = h.session();
  phone.sendHello(scanned, h.roomPort, /*slot=*/2, listening.port());

  const auto acks = phone.waitFor(1, isPairAck);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].data[24], 2);
  // The ack goes both to the port the hello came from and to the one it announced.
  EXPECT_EQ(listening.waitFor(1, isPairAck).size(), 1u) << "also on the announced port";
  EXPECT_TRUE(h.slot(3).isConnected);
  const auto joined = phone.waitFor(1, jsonType("joined"));
  ASSERT_EQ(joined.size(), 1u);
  const auto notice = *jsonOf(joined[0]);
  // Player numbers in the JSON messages count from 1, while the binary ack has slot 2 for the same
  // place.
  EXPECT_EQ(notice["p"], 3);
  EXPECT_EQ(notice["k"], scanned.sec) << "the key of the code the phone scanned";
  EXPECT_TRUE(h.transport->offLoopback().empty()) << "a phone on this machine is answered on loopback only";

  // The first resend is due by 150 ms and the second by 600 ms after the hello, the steps adding
  // up.
  h.advance(150ms);
  EXPECT_EQ(phone.waitFor(2, isPairAck).size(), 2u);
  h.advance(450ms);
  EXPECT_EQ(phone.waitFor(3, isPairAck).size(), 3u);
  h.advance(1s);
  // Nothing can be waited for when no packet is expected, so a round trip makes sure that a third
  // resend would have arrived.
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(phone.count(isPairAck), 3u) << "two resends, no more";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].isConnected);
  EXPECT_EQ(events[0].slot.playerNumber, 3);
}

TEST(PairingRoomHandshake, RepeatedHelloKeepsThePlayerAndConnectsOnce) {
  RoomHarness h;
  std::vector<PlayerConnectionEvent> events;
  auto subscription = h.room->connectionEvents().listen([&](const PlayerConnectionEvent& e) { events.push_back(e); });
  PhoneSimulator phone(0xBEEF);
  h.pair(phone, 1);
  // Asks for slot 3 this time, yet the phone already holds slot 1 and stays player 2. The request
  // does not move it or take a second place.
  phone.sendHello(h.session(), h.roomPort, 3, phone.port());
  phone.waitFor(2, isPairAck);
  // Delivers queued events, so that a wrong second connection event would be counted.
  kestrune::testing::DrainMainLoop();
  EXPECT_TRUE(h.slot(2).isConnected);
  EXPECT_FALSE(h.slot(4).isConnected);
  EXPECT_EQ(events.size(), 1u);
}

TEST(PairingRoomHandshake, FullRoomAnswersOnceWithStatusOne) {
  RoomHarness h;
  // Simulated friends take all eight places without any network traffic.
  for (int i = 0; i < 8; ++i) h.room->simulateFriendJoinOrReconnect();
  PhoneSimulator phone(0x99);
  phone.sendHello(h.session(), h.roomPort, 0, phone.port());
  const auto acks = phone.waitFor(1, isPairAck);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].data[24], 0);
  EXPECT_EQ(acks[0].data[25], 1) << "room full";
  // An accepted ack would have been resent twice in this time; a refusal is sent once and not
  // repeated by the timer.
  h.advance(1s);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(phone.count(isPairAck), 1u);
}

// A ninth phone that joins over the LAN is refused as its pair hello would be: after the ack a leave
// that says the room is full, no slot and nothing kept of it; the desktop is told once, however
// often the phone asks.
TEST(PairingRoomHandshake, FullRoomRefusesALanJoinAndTellsTheDesktopOnce) {
  RoomHarness h;
  for (int i = 0; i < 8; ++i) h.room->simulateFriendJoinOrReconnect();
  std::vector<DesktopCrossDeviceEvent> told;
  auto listening = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { told.push_back(e); });
  // A copy of all eight players, compared as a whole at the end, so any trace of the refused phone
  // would show.
  const auto before = h.room->currentSnapshot().players;
  PhoneSimulator phone(0x4009);
  // Two sequence numbers make two separate joins, each of which must get its own ack and its own
  // leave.
  for (int seq : {5, 6}) {
    phone.sendJson({{"t", "join"}, {"k", h.room->sessionKey()}, {"id", "phone-9"}, {"n", "Nina"}, {"seq", seq}},
                   h.roomPort);
  }
  EXPECT_EQ(phone.waitFor(2, jsonType("ack")).size(), 2u);
  const auto leaves = phone.waitFor(2, jsonType("leave"));
  ASSERT_EQ(leaves.size(), 2u) << "each join is refused";
  const auto refusal = *jsonOf(leaves[0]);
  EXPECT_EQ(refusal["r"], "room_full");
  EXPECT_EQ(refusal["id"], "phone-9");
  // Player 0 means no place was given, as players count from 1.
  EXPECT_EQ(refusal["p"], 0);
  EXPECT_EQ(refusal["k"], h.room->sessionKey());
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !told.empty(); }));
  // The loop above stops at the first notice; the round trip lets a second one arrive, which the
  // exact comparison would then catch.
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(told, std::vector<DesktopCrossDeviceEvent>{DesktopRoomFullEvent{"Nina"}});
  EXPECT_EQ(h.room->currentSnapshot().players, before) << "the room is as it was";
}

// Phones derive their DSU id from the code they scanned, so two phones of one code look alike to
// the room. The code on the screen is spent once a phone paired from it: the screen then shows a
// fresh one, and the next phone that scans it (from another address) gets a slot of its own while
// the first plays on. A phone that still uses the spent code is refused with the pair ack's refusal,
// signed with that code, each time it asks; the desktop is told once per phone what to do.
TEST(PairingRoomHandshake, TheCodeOnTheScreenPairsTheNextPhoneWhileTheFirstPlaysOn) {
  RoomHarness h;
  std::vector<DesktopCrossDeviceEvent> told;
  auto listening = h.room->crossDeviceEvents().listen([&](const DesktopCrossDeviceEvent& e) { told.push_back(e); });
  // The id comes from the code's secret alone, so phones built from the same code share it and
  // differ by address.
  const auto scanning = [](const DsuPairingSession& code, const char* address) {
    return std::make_unique<PhoneSimulator>(PairingCryptoCodec::deriveSessionSenderId(code.sec), address);
  };

  const DsuPairingSession first = h.session();
  auto phoneA = scanning(first, "127.0.0.1");
  phoneA->sendHello(first, h.roomPort, 0, phoneA->port());
  ASSERT_EQ(phoneA->waitFor(1, isPairAck).size(), 1u);
  ASSERT_TRUE(h.slot(1).isConnected);
  // The new code is made after the ack, on the main loop, so the test waits for the secret to
  // change before phone B scans.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.session().sec != first.sec; }))
      << "the screen still shows the code phone A paired from";
  EXPECT_NE(h.room->currentSnapshot().qrUri, "");

  const DsuPairingSession shown = h.session();
  auto phoneB = scanning(shown, "127.0.0.2");
  phoneB->sendHello(shown, h.roomPort, 0, phoneB->port());
  const auto acks = phoneB->waitFor(1, isPairAck);
  ASSERT_EQ(acks.size(), 1u) << "phone B, scanning the code on the screen, got no answer";
  EXPECT_EQ(acks[0].data[25], 0) << "accepted";
  EXPECT_EQ(acks[0].data[24], 1) << "the slot of player 2";
  EXPECT_TRUE(h.slot(2).isConnected);
  EXPECT_EQ(h.slot(2).remoteIp, "127.0.0.2");
  EXPECT_TRUE(h.slot(1).isConnected) << "phone A plays on";
  EXPECT_EQ(h.slot(1).remoteIp, "127.0.0.1");

  // Both play: an emulator gets each phone's frames on its own slot.
  EmulatorClient emulator;
  emulator.subscribe(h.base);
  ASSERT_TRUE(emulator.roundTrip(h.base));
  // Drops the answers to the subscription, as phone A and B are already connected and each slot
  // was reported at once.
  emulator.received.clear();
  phoneA->sendPad(padState({0, 0, 1}, {}, dsu::kButtonA), h.roomPort);
  phoneB->sendPad(padState({0, 0, 1}, {}, dsu::kButtonB), h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] {
    std::set<int> slots;
    for (const auto& frame : relayedFrames(emulator.received)) {
      // A report with no buttons says nothing about which phone sent it, so it is skipped; A's
      // frame presses A and B's presses B.
      if (frame.state.buttons2() != 0) slots.insert(frame.slot);
    }
    return slots == std::set<int>{0, 1};
  })) << "the frames of both phones reach the emulator";

  // Phones still on the spent code: A's very hello from another machine, and one with its own port.
  const uint32_t spentId = PairingCryptoCodec::deriveSessionSenderId(first.sec);
  // The exact bytes expected: slot 0, the id of the spent code and status 1, signed with that
  // code. A refusal signed with the code now on the screen would differ.
  const auto refusal = DsuPairingHandshakeCodec::buildDesktopPairAckPacket(0, spentId, first, 1);
  Peer sameBytes("127.0.0.3");
  // Still names phone A's port in its content though it is sent from another socket, so the answer
  // must go to the sender to be seen there.
  const auto helloA = DsuPairingHandshakeCodec::buildMobilePairHelloPacket(first, spentId, 0, phoneA->port());
  auto ownPort = scanning(first, "127.0.0.4");
  // Two rounds give four hellos and four refusals, but the desktop hears of each address once.
  for (int round = 0; round < 2; ++round) {
    sameBytes.send(helloA, uint16_t(h.roomPort));
    ownPort->sendHello(first, h.roomPort, 0, ownPort->port());
  }
  // The cast gives both entries the same pointer type, which the braced list needs.
  for (Peer* phone : {&sameBytes, static_cast<Peer*>(ownPort.get())}) {
    const auto answers = phone->waitFor(2, isPairAck);
    ASSERT_EQ(answers.size(), 2u) << "a phone on the spent code is answered each time it asks";
    for (const auto& answer : answers) EXPECT_EQ(answer.data, refusal) << "refused, signed with the code it used";
  }
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(h.slot(1).remoteIp, "127.0.0.1") << "phone A keeps its slot";
  EXPECT_TRUE(h.slot(1).isConnected);
  for (int player = 3; player <= 8; ++player) EXPECT_FALSE(h.slot(player).isConnected) << player;
  // Compared as a list, so the notices must also come in the order in which the phones first
  // asked.
  EXPECT_EQ(told, (std::vector<DesktopCrossDeviceEvent>{DesktopSpentCodeEvent{"127.0.0.3"},
                                                        DesktopSpentCodeEvent{"127.0.0.4"}}));
}

TEST(PairingRoomHandshake, PreviousSessionPairsUntilSixtySecondsAfterItsExpiry) {
  struct Case {
    const char* name;
    std::chrono::seconds afterExpiry;
    bool accepted;
  };
  for (const Case& c : {Case{"30 s after expiry", 30s, true}, Case{"61 s after expiry", 61s, false}}) {
    RoomHarness h;
    const DsuPairingSession first = h.session();
    // The session ends at 300 s. Rotating at 250 s makes it the previous one while it is still
    // valid, and the next step of 50 s plus 30 or 61 lands at 330 s, within the 60 s of grace, or
    // at 361 s, past it.
    h.advance(250s);
    h.room->rotateSessionKey();
    h.advance(50s + c.afterExpiry);
    PhoneSimulator phone(0x42);
    phone.sendHello(first, h.roomPort, 0, phone.port());
    // For the late phone silence is expected, so the hello must be known to be handled first; the
    // wait below then takes 0 ms and just collects.
    if (!c.accepted) ASSERT_TRUE(h.roundTrip()) << c.name;
    const auto acks = phone.waitFor(1, isPairAck, c.accepted ? 2000 : 0);
    EXPECT_EQ(acks.size(), c.accepted ? 1u : 0u) << c.name;
    if (c.accepted) {
      // Signed by the session the phone scanned, which the phone verifies.
      EXPECT_EQ(acks[0].data, DsuPairingHandshakeCodec::buildDesktopPairAckPacket(0, 0x42, first, 0)) << c.name;
    }
  }
}

// One previous session is kept. The second rotation pushes the first code out although no time has
// passed, so age plays no part here.
TEST(PairingRoomHandshake, TwoRotationsRetireTheFirstQrCode) {
  RoomHarness h;
  const DsuPairingSession first = h.session();
  h.room->rotateSessionKey();
  h.room->rotateSessionKey();
  PhoneSimulator phone(0x43);
  phone.sendHello(first, h.roomPort, 0, phone.port());
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(phone.count(isPairAck), 0u);
}

// ---- eviction and return ------------------------------------------------------------------------

TEST(PairingRoomPresence, SilentPhoneIsEvictedAfterTwelveSecondsAndReturnsToItsSlot) {
  RoomHarness h(/*virtualGamepads=*/true);
  std::vector<PlayerConnectionEvent> events;
  auto subscription = h.room->connectionEvents().listen([&](const PlayerConnectionEvent& e) { events.push_back(e); });
  PhoneSimulator phone(0x5151);
  h.pair(phone, 2);
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  // The frame must be handled before the clock moves, since the silence is counted from it.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.bridgeCalls("pushControllerFrame") == 1; }));

  // The limit is inclusive: 12 s keeps the player and the next second, at 13 s, evicts.
  h.advance(12s);
  EXPECT_TRUE(h.slot(3).isConnected) << "exactly 12 s of silence is allowed";
  h.advance(1s);
  EXPECT_FALSE(h.slot(3).isConnected);
  // The slot is freed for play but kept for this phone, which is why a later frame can bring it
  // back to the same one.
  EXPECT_TRUE(h.slot(3).isReconnectReserved);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.bridgeCalls("unmountVirtualController") == 1; }));
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(phone.count(jsonType("leave")), 0u) << "eviction sends no leave";

  // A plain pad frame is enough to return; no new hello is needed after an eviction.
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(3).isConnected; }));
  EXPECT_EQ(h.slot(3).deviceId, "DSU-00005151");
  kestrune::testing::DrainMainLoop();
  // The three events are the pairing, the eviction and the return.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[1].isConnected);
  EXPECT_TRUE(events[2].isConnected);
}

TEST(PairingRoomPresence, TickAfterAClockJumpEvictsNobody) {
  RoomHarness h;
  PhoneSimulator phone(0x5252);
  h.pair(phone, 0);
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  h.clock.advance(20s);  // the machine slept
  // The tick after the jump finds 21 s gone since the last frame, more than the 12 s allowed, and
  // must not take that for silence.
  h.advance(1s);
  EXPECT_TRUE(h.slot(1).isConnected);
  h.advance(11s);
  EXPECT_TRUE(h.slot(1).isConnected) << "a fresh allowance from the jump on";
  // Now 14 s have passed since the jump, without another frame, and the usual limit applies again.
  h.advance(2s);
  EXPECT_FALSE(h.slot(1).isConnected);
}

TEST(PairingRoomPresence, DisconnectedPhoneIsIgnoredDuringTheCooldown) {
  RoomHarness h;
  PhoneSimulator phone(0x5353);
  h.pair(phone, 0);
  // Leaving out the second argument keeps the device known: its slot is reserved, and unlike an
  // eviction the phone is sent a leave.
  h.room->disconnectPlayer(1);
  EXPECT_EQ(phone.waitFor(1, jsonType("leave")).size(), 1u);
  EXPECT_TRUE(h.slot(1).isReconnectReserved);

  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  // Makes sure the frame was handled before the slot is checked; otherwise the check would pass
  // for a frame not yet read.
  ASSERT_TRUE(h.roundTrip());
  EXPECT_FALSE(h.slot(1).isConnected) << "frames within 2.5 s are ignored";
  // The cooldown ends at exactly 2.5 s, so a frame sent at that moment connects the phone again.
  h.advance(2500ms);
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
}

TEST(PairingRoomPresence, HelloDuringTheCooldownIsServedAtOnce) {
  RoomHarness h;
  PhoneSimulator phone(0x5454);
  h.pair(phone, 0);
  h.room->disconnectPlayer(1);
  // The clock is not moved, so the cooldown is still running: a hello is a deliberate request to
  // pair, whereas frames may just be left over.
  phone.sendHello(h.session(), h.roomPort, 0, phone.port());
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
}

// ---- strangers ----------------------------------------------------------------------------------

TEST(PairingRoomStrangers, UnpairedSendersGetNothing) {
  RoomHarness h;
  PhoneSimulator owner(0x1001);
  h.pair(owner, 0);
  EmulatorClient emulator;
  emulator.subscribe(h.base);
  emulator.waitFor(1, isPadData);  // the owner's slot, answered at once
  // From here any pad packet at the emulator would have come from one of the strangers below.
  emulator.received.clear();

  PhoneSimulator streamer(0x2002);  // never paired
  streamer.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  PhoneSimulator joiner(0x3003);
  // The join has the right form but a key that is not the session's; the request after it carries
  // no key at all. Both must stay unanswered.
  joiner.sendJson({{"t", "join"}, {"k", std::string(64, 'f')}, {"id", "intruder"}, {"seq", 9}}, h.roomPort);
  joiner.sendJson({{"t", "deck_sync_req"}, {"seq", 1}}, h.roomPort);
  PhoneSimulator replay(0x1001, "127.0.0.2");  // the owner's DSU id in a hello from another machine
  replay.sendHello(h.session(), h.roomPort, 0, replay.port());
  PhoneSimulator spoof(0x1001, "127.0.0.3");  // the owner's server id, from another machine
  spoof.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  // One round trip after all the strangers have sent, so that the checks for silence below look at
  // traffic already handled.
  ASSERT_TRUE(h.roundTrip());

  EXPECT_EQ(emulator.count(isPadData), 0u) << "no frame from a stranger reaches an emulator";
  EXPECT_TRUE(joiner.received.empty()) << "no ack (and no key) for a wrong key";
  // Refused (a second phone on the owner's code looks the same), and nothing else.
  for (const auto& answer : replay.received) EXPECT_TRUE(isPairAck(answer) && answer.data[25] == 1);
  EXPECT_TRUE(streamer.received.empty());
  const auto snapshot = h.room->currentSnapshot();
  for (int player = 2; player <= 8; ++player) EXPECT_FALSE(snapshot.players[player - 1].isConnected) << player;
  // Neither the hello nor the frame from another address has moved the owner's slot away from its
  // phone.
  EXPECT_EQ(snapshot.players[0].remoteIp, "127.0.0.1");

  owner.received.clear();
  owner.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  EXPECT_EQ(emulator.waitFor(1, isPadData).size(), 1u) << "the owner still plays";
}

TEST(PairingRoomStrangers, KeyedJoinIsAcknowledgedAndTakesASlot) {
  RoomHarness h;
  PhoneSimulator phone(0x4004);
  // Joins with the session key and no slot, so the room picks the first free one.
  phone.sendJson({{"t", "join"}, {"k", h.room->sessionKey()}, {"id", "phone-a"}, {"n", "Ada"}, {"seq", 5}},
                 h.roomPort);
  const auto acks = phone.waitFor(1, jsonType("ack"));
  ASSERT_EQ(acks.size(), 1u);
  // The ack repeats the join's sequence number, which lets the phone match the two.
  EXPECT_EQ((*jsonOf(acks[0]))["ack"], 5);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
  // The device is known by the id in its message, not by a DSU- name made from the sender id.
  EXPECT_EQ(h.slot(1).deviceId, "phone-a");
}

// ---- rumble -------------------------------------------------------------------------------------

TEST(PairingRoomRumble, VirtualPadAndEmulatorRumbleReachThePhone) {
  RoomHarness h;
  PhoneSimulator phone(0x7007);
  Peer listening;
  // Announces a second port, so rumble has two places to arrive, as the pair ack has.
  phone.sendHello(h.session(), h.roomPort, 0, listening.port());
  phone.waitFor(1, isPairAck);

  // Player 1 with motor strengths 100 and 200. The packet has one strength, in byte 29, and takes
  // the larger.
  h.host.sendCallback("onControllerRumble", MessageToValue(app::NativeRumbleEvent{1, 100, 200}));
  auto rumbles = phone.waitFor(1, isRumble);
  ASSERT_EQ(rumbles.size(), 1u);
  EXPECT_EQ(rumbles[0].data[29], 200) << "the stronger motor";
  // The sender id tells the source: rumble from the virtual pad bears the id derived from the
  // session key, rumble from an emulator the relay's server id for the port it came in on.
  EXPECT_EQ(u32At(rumbles[0].data, 12), PairingCryptoCodec::deriveSessionSenderId(h.room->sessionKey()));
  EXPECT_EQ(listening.waitFor(1, isRumble).size(), 1u) << "also on the phone's listening port";

  EmulatorClient emulator;
  emulator.rumble(h.base, /*slot=*/0, 90);
  // The list still holds the first rumble, so the emulator's is the second, at index 1.
  rumbles = phone.waitFor(2, isRumble);
  ASSERT_EQ(rumbles.size(), 2u);
  EXPECT_EQ(rumbles[1].data[29], 90);
  EXPECT_EQ(u32At(rumbles[1].data, 12), h.room->relayServerIdForPort(h.base));
}

}  // namespace
}  // namespace kestrune::room_test
