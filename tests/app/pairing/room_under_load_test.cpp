// The room on the ports it really uses, under load from its own machine and from strangers: a
// phone on the desktop itself, emulators that poll hard, strangers that subscribe, replay or
// beacon without end.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/core/pairing/request_budget.h"

#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;

class RoomOnDefaultPorts : public RoomHarness {
 public:
  RoomOnDefaultPorts() : RoomHarness(false, std::nullopt, true, kDefaultBasePort) {
    EXPECT_EQ(room->boundRoomPort(), PairingRoomService::kDefaultRoomPort) << "the room port is taken";
  }
  // Datagrams the room sent to its own ports: the room socket and the relay sockets listen on
  // every loopback address, so whatever goes to these ports on loopback comes back to the room.
  size_t sentToItself() const {
    size_t count = 0;
    for (int port : {roomPort, base, base + 1}) {
      count += transport->loopbackSendsTo(static_cast<uint16_t>(port));
    }
    return count;
  }
};

size_t countOf(const std::vector<UdpDatagram>& datagrams, const std::function<bool(const UdpDatagram&)>& match) {
  return static_cast<size_t>(std::count_if(datagrams.begin(), datagrams.end(), match));
}

// ---- a phone on this machine ----------------------------------------------------------------------

TEST(RoomOnItsOwnMachine, KeepAlivesNeverReachTheRoomsOwnSockets) {
  struct Case {
    const char* name;
    bool announcesRelayPort;  // the hello names the room's relay port as the phone's own
    std::function<void(RoomOnDefaultPorts&)> afterStreaming;
  } cases[] = {
      {"left by the desktop, slot kept", false,
       [](RoomOnDefaultPorts& h) {
         h.room->disconnectPlayer(1);
         h.advance(3s);  // past the cooldown: the tick calls the reserved phone back
       }},
      {"gone silent and evicted", false, [](RoomOnDefaultPorts& h) { h.advance(14s); }},
      {"announcing the relay port", true, [](RoomOnDefaultPorts& h) { h.advance(1s); }},
  };
  for (const auto& c : cases) {
    RoomOnDefaultPorts h;
    PhoneSimulator phone(0x6161, "127.0.0.1");
    phone.sendHello(h.session(), h.roomPort, 0, c.announcesRelayPort ? uint16_t(h.base) : phone.port());
    ASSERT_EQ(phone.waitFor(1, isPairAck).size(), 1u) << c.name;
    phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
    ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; })) << c.name;

    phone.received.clear();
    c.afterStreaming(h);
    ASSERT_TRUE(h.roundTrip()) << c.name;
    EXPECT_EQ(h.sentToItself(), 0u) << c.name;
    if (h.slot(1).isConnected) {
      EXPECT_GT(countOf(phone.received, isPadRequest), 0u) << c.name << ": the phone itself is still subscribed";
    }
  }
}

TEST(RoomOnItsOwnMachine, EmulatorRequestsAreAnsweredToTheirSenderOnly) {
  RoomOnDefaultPorts h;
  std::vector<std::unique_ptr<PhoneSimulator>> phones;
  for (int i = 0; i < 3; ++i) {
    phones.push_back(std::make_unique<PhoneSimulator>(0x7100 + i, "127.0.0." + std::to_string(2 + i)));
    h.pair(*phones.back(), i);
  }
  ASSERT_TRUE(h.roundTrip()) << "the pairings' own subscriptions are out";
  for (auto& phone : phones) phone->received.clear();

  EmulatorClient emulator;
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    emulator.subscribe(h.base);
    emulator.askPortInfo(h.base, {0});
  }
  const auto isPortInfo = [](const UdpDatagram& d) { return isType(d, dsu::kServerMagic, dsu::kTypePortInfo, 32); };
  EXPECT_EQ(emulator.waitFor(kRequests, isPortInfo).size(), size_t(kRequests)) << "every request is answered";
  ASSERT_TRUE(h.roundTrip());
  for (auto& phone : phones) {
    EXPECT_EQ(countOf(phone->received, isPadRequest), 0u) << phone->address() << ": an emulator's request renews nothing";
  }
}

// ---- strangers ----------------------------------------------------------------------------------

TEST(RoomStrangers, SubscriptionFloodCannotPushARenewingEmulatorOut) {
  RoomOnDefaultPorts h;
  PhoneSimulator phone(0x7201);
  h.pair(phone, 0);
  EmulatorClient emulator;  // on 127.0.0.1
  emulator.subscribe(h.base);
  ASSERT_EQ(emulator.waitFor(1, isPadData).size(), 1u);
  h.clock.advance(1s);  // the emulator asked a second ago; the strangers ask now

  std::vector<std::unique_ptr<EmulatorClient>> sameMachine;
  std::vector<std::unique_ptr<EmulatorClient>> otherMachines;
  for (int i = 0; i < 40; ++i) {
    sameMachine.push_back(std::make_unique<EmulatorClient>("127.0.0.1"));
    otherMachines.push_back(std::make_unique<EmulatorClient>("127.0.1." + std::to_string(i + 1)));
  }
  for (int i = 0; i < 40; ++i) {
    sameMachine[i]->subscribe(h.base);
    otherMachines[i]->subscribe(h.base);
  }
  ASSERT_TRUE(emulator.roundTrip(h.base)) << "every subscription is in, and answered";
  for (auto* group : {&sameMachine, &otherMachines}) {
    for (auto& stranger : *group) stranger->received.clear();
  }
  emulator.received.clear();

  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  EXPECT_EQ(emulator.waitFor(1, isPadData).size(), 1u) << "the emulator that subscribed first still gets frames";
  ASSERT_TRUE(h.roundTrip()) << "the frame went to every subscriber it goes to";
  size_t fromSameMachine = 0;
  size_t total = 1;
  for (auto& stranger : sameMachine) fromSameMachine += countOf(stranger->received, isPadData);
  for (auto& stranger : otherMachines) total += countOf(stranger->received, isPadData);
  total += fromSameMachine;
  EXPECT_EQ(fromSameMachine, PairingRoomService::kMaxSubscribersPerAddress - 1) << "one machine gets a few places";
  EXPECT_EQ(total, PairingRoomService::kMaxSubscribersPerPort) << "a full table refuses newcomers";
}

TEST(RoomStrangers, AnAddressPastItsRequestBudgetIsNotHeardUntilItRefills) {
  RoomOnDefaultPorts h;
  // One address on two ports asks for controller information (one answer per request); another
  // address asks beside it.
  EmulatorClient first("127.0.0.100"), second("127.0.0.100"), other("127.0.0.101"), marker;
  const auto isControllerInformation = [](const UdpDatagram& d) {
    return isType(d, dsu::kServerMagic, dsu::kTypePortInfo, 32);
  };
  size_t before = 0;
  const auto answeredNow = [&] {
    EXPECT_TRUE(marker.roundTrip(h.base));
    const size_t total = first.count(isControllerInformation) + second.count(isControllerInformation);
    return total - std::exchange(before, total);
  };
  const auto ask = [&](int times) {
    for (int i = 0; i < times; ++i) (i % 2 ? second : first).askPortInfo(h.base, {0});
  };
  constexpr auto kBurst = static_cast<size_t>(RequestBudget::kBurst);

  ask(kBurst + 40);
  for (int i = 0; i < 5; ++i) other.askPortInfo(h.base, {0});
  EXPECT_EQ(answeredNow(), kBurst) << "a burst, then nothing";
  EXPECT_EQ(other.count(isControllerInformation), 5u) << "another address has a budget of its own";

  h.clock.advance(20ms);
  ask(40);
  EXPECT_EQ(answeredNow(), size_t(RequestBudget::kRequestsPerSecond / 50)) << "20 ms refill";

  // At the steady rate every request is heard, however long.
  for (int step = 0; step < 10; ++step) {
    h.clock.advance(20ms);
    ask(RequestBudget::kRequestsPerSecond / 50);
    EXPECT_EQ(answeredNow(), size_t(RequestBudget::kRequestsPerSecond / 50)) << "step " << step;
  }

  h.clock.advance(1s);
  ask(kBurst + 10);
  EXPECT_EQ(answeredNow(), kBurst) << "a second later the burst is there again, and no more";
}

// The budget's table: a few hundred addresses at once, new ones beyond them share one bucket, and an
// address whose bucket is full again gives way.
TEST(RoomStrangers, RequestBudgetTracksABoundedNumberOfAddresses) {
  using Instant = RequestBudget::Instant;
  RequestBudget budget;
  const auto address = [](int i) { return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); };
  const Instant start{5'000'000};
  constexpr int kTracked = static_cast<int>(RequestBudget::kMaxAddresses);
  for (int i = 0; i < kTracked; ++i) EXPECT_TRUE(budget.admit(address(i), start)) << i;
  int shared = 0;
  for (int i = kTracked; i < kTracked + 1000; ++i) shared += budget.admit(address(i), start) ? 1 : 0;
  EXPECT_EQ(shared, RequestBudget::kBurst) << "a thousand new addresses while the table is full share one burst";

  // Once the tracked addresses' buckets are full again they give way to new ones: each new address
  // has a whole burst of its own, none shares one.
  const Instant later = start + Instant(1'000'000 * RequestBudget::kBurst / RequestBudget::kRequestsPerSecond);
  for (int i = 0; i < 10; ++i) {
    int admitted = 0;
    for (int r = 0; r < RequestBudget::kBurst; ++r) admitted += budget.admit("10.2.0." + std::to_string(i + 1), later) ? 1 : 0;
    EXPECT_EQ(admitted, RequestBudget::kBurst) << i;
  }
}

TEST(RoomStrangers, ReplayedHelloDoesNotTakeTheSlotOfAPhoneThatLeft) {
  struct Case {
    const char* name;
    std::function<void(RoomOnDefaultPorts&)> leave;
  } cases[] = {
      {"left by the desktop", [](RoomOnDefaultPorts& h) { h.room->disconnectPlayer(1); }},
      {"gone silent and evicted", [](RoomOnDefaultPorts& h) { h.advance(13s); }},
  };
  for (const auto& c : cases) {
    RoomOnDefaultPorts h;
    PhoneSimulator phone(0x7301);
    const auto hello = DsuPairingHandshakeCodec::buildMobilePairHelloPacket(h.session(), phone.serverId, 0, phone.port());
    phone.send(hello, uint16_t(h.roomPort));
    ASSERT_EQ(phone.waitFor(1, isPairAck).size(), 1u) << c.name;
    c.leave(h);
    h.advance(3s);
    ASSERT_TRUE(h.slot(1).isReconnectReserved) << c.name;

    Peer replay("127.0.0.2");  // the captured hello, sent again from another machine
    replay.send(hello, uint16_t(h.roomPort));
    ASSERT_TRUE(h.roundTrip()) << c.name;
    EXPECT_EQ(countOf(replay.received, isPairAck), 0u) << c.name;
    EXPECT_FALSE(h.slot(1).isConnected) << c.name;
    EXPECT_EQ(h.slot(1).remoteIp, "127.0.0.1") << c.name << ": the slot is still kept for the phone";
    for (int player = 2; player <= 8; ++player) EXPECT_FALSE(h.slot(player).isConnected) << c.name << player;

    phone.received.clear();
    phone.send(hello, uint16_t(h.roomPort));
    EXPECT_EQ(phone.waitFor(1, isPairAck).size(), 1u) << c.name << ": the phone itself comes back with it";
    EXPECT_TRUE(h.slot(1).isConnected) << c.name;
  }

  // A phone that moved to another address pairs again with a hello of the new session.
  RoomOnDefaultPorts h;
  PhoneSimulator phone(0x7302);
  h.pair(phone, 0);
  h.room->disconnectPlayer(1);
  h.room->rotateSessionKey();
  PhoneSimulator moved(0x7302, "127.0.0.3");
  moved.sendHello(h.session(), h.roomPort, 0, moved.port());
  ASSERT_EQ(moved.waitFor(1, isPairAck).size(), 1u);
  EXPECT_TRUE(h.slot(1).isConnected);
  EXPECT_EQ(h.slot(1).remoteIp, "127.0.0.3");
}

TEST(RoomStrangers, NamesAreCleanedAndCutBeforeTheRoomKeepsThem) {
  RoomOnDefaultPorts h;
  const std::string hostile = "Ada\x01\x1b[2J\u202e\t" + std::string(3800, 'x');
  const auto expectClean = [](const std::optional<std::string>& name, const std::string& start, const char* where) {
    ASSERT_TRUE(name.has_value()) << where;
    EXPECT_LE(name->size(), 64u) << where;
    EXPECT_TRUE(g_utf8_validate(name->data(), static_cast<gssize>(name->size()), nullptr)) << where;
    EXPECT_EQ(std::count_if(name->begin(), name->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }), 0)
        << where;
    EXPECT_EQ(name->find("\u202e"), std::string::npos) << where;
    EXPECT_EQ(name->rfind(start, 0), 0u) << where << ": " << name->substr(0, 40);
  };

  PhoneSimulator joiner(0x7401);
  joiner.sendJson({{"t", "join"}, {"k", h.room->sessionKey()}, {"id", "phone-n"}, {"n", hostile},
                   {"m", "Pixel\x07 9\x1f"}, {"seq", 1}},
                  h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
  expectClean(h.slot(1).playerName, "Ada[2Jxxx", "joined slot");
  EXPECT_EQ(h.slot(1).deviceModelName, "Pixel 9");

  PhoneSimulator beaconing(0x7402, "127.0.0.6");
  beaconing.sendJson({{"t", "lan_beacon"}, {"id", "phone-b"}, {"n", hostile}, {"m", "Pixel\x07 9\x1f"}}, h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return !h.room->currentSnapshot().discoveredDevices.empty(); }));
  const auto device = h.room->currentSnapshot().discoveredDevices.front();
  expectClean(device.playerName, "Ada[2Jxxx", "radar name");
  EXPECT_EQ(device.deviceModelName, "Pixel 9");
}

TEST(RoomStrangers, BeaconsGetOneAnswerPerAddressAndSecondAndSilentPhonesAreNotCalled) {
  RoomOnDefaultPorts h;
  std::vector<std::unique_ptr<PhoneSimulator>> ports;
  for (int i = 0; i < 5; ++i) ports.push_back(std::make_unique<PhoneSimulator>(0x7501, "127.0.0.5"));
  const auto beacon = [&](PhoneSimulator& from) {
    from.sendJson({{"t", "lan_beacon"}, {"id", "phone-r"}, {"lp", from.port()}}, h.roomPort);
  };
  const auto answers = [&] {
    EXPECT_TRUE(h.roundTrip());
    size_t count = 0;
    for (auto& p : ports) count += countOf(p->received, jsonType("lan_host_beacon"));
    return count;
  };
  for (auto& p : ports) beacon(*p);
  for (auto& p : ports) beacon(*p);
  EXPECT_EQ(answers(), 1u) << "ten beacons from five ports of one address";
  h.clock.advance(1s);
  beacon(*ports[3]);
  EXPECT_EQ(answers(), 2u) << "a second later the address is answered again";

  // The radar calls the phone on its own address while it is heard from, and no longer after.
  h.advance(7s);
  EXPECT_GT(answers(), 2u);
  h.advance(1s);  // 8 s of silence: longer than the radar keeps a phone
  for (auto& p : ports) p->received.clear();
  h.advance(3s);
  EXPECT_EQ(answers(), 0u);
}

TEST(RoomStrangers, OneAddressNamesOnlyAFewNewPicturesAMinute) {
  RoomOnDefaultPorts h;
  // Every beacon a new device and a new picture, from 24 ports of one address.
  std::vector<std::unique_ptr<PhoneSimulator>> ports;
  for (int i = 0; i < 24; ++i) ports.push_back(std::make_unique<PhoneSimulator>(0x7701, "127.0.0.7"));
  const auto beacon = [&](int i, const std::string& picture) {
    ports[static_cast<size_t>(i)]->sendJson(
        {{"t", "lan_beacon"}, {"id", "flood-" + std::to_string(i)}, {"lp", ports[static_cast<size_t>(i)]->port()},
         {"av", picture}},
        h.roomPort);
  };
  const auto pictureOf = [&](const std::string& id) -> std::optional<std::string> {
    for (const auto& device : h.room->currentSnapshot().discoveredDevices) {
      if (device.deviceId == id) return device.avatarUrl;
    }
    ADD_FAILURE() << id << " is not listed";
    return std::nullopt;
  };
  for (int i = 0; i < 24; ++i) beacon(i, "https://cdn.example/flood/" + std::to_string(i) + ".png");
  ASSERT_TRUE(h.roundTrip());
  const auto listed = h.room->currentSnapshot().discoveredDevices;
  EXPECT_EQ(listed.size(), 24u) << "every device is still listed";
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& d) { return d.avatarUrl.has_value(); }),
            static_cast<long>(AnnouncedPictureLimit::kAddressesPerWindow))
      << "with a picture";
  EXPECT_EQ(pictureOf("flood-0"), "https://cdn.example/flood/0.png");
  EXPECT_EQ(pictureOf("flood-23"), std::nullopt);

  // A picture already named is named again for free; another address has an allowance of its own.
  PhoneSimulator neighbour(0x7702, "127.0.0.8");
  neighbour.sendJson({{"t", "lan_beacon"}, {"id", "neighbour"}, {"av", "https://cdn.example/n.png"}}, h.roomPort);
  beacon(0, "https://cdn.example/flood/0.png");
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(pictureOf("neighbour"), "https://cdn.example/n.png");
  EXPECT_EQ(pictureOf("flood-0"), "https://cdn.example/flood/0.png");

  // A minute after its last new name the address may name another.
  h.clock.advance(61s);
  beacon(23, "https://cdn.example/flood/23.png");
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(pictureOf("flood-23"), "https://cdn.example/flood/23.png");
}

// ---- what the slot shows -----------------------------------------------------------------------

TEST(RoomOnItsOwnMachine, PingIsTheTimeFromAKeepAliveToTheNextFrame) {
  RoomOnDefaultPorts h;
  PhoneSimulator phone(0x7601);
  h.pair(phone, 0);
  EXPECT_EQ(h.slot(1).pingMs, PairingRoomService::kNoPing) << "nothing measured before the first frame";

  h.clock.advance(7ms);  // the phone answers the pairing's subscription 7 ms later
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).pingMs != PairingRoomService::kNoPing; }));
  EXPECT_DOUBLE_EQ(h.slot(1).pingMs, 7.0);

  h.clock.advance(2ms);  // a frame without a keep-alive before it measures nothing
  phone.sendPad(padState({0, 0, 1}, {0.25, 0, 0}), h.roomPort);
  // The room reports this frame's motion with whatever ping it measured.
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).gyroPitch == 0.25; }));
  EXPECT_DOUBLE_EQ(h.slot(1).pingMs, 7.0);

  h.advance(991ms);  // the pairing's own renewals (150 and 600 ms) leave the tick at 1 s nothing to do
  h.advance(1s);    // the tick at 2 s renews the subscription
  h.clock.advance(3500us);
  phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).pingMs != 7.0; }));
  EXPECT_DOUBLE_EQ(h.slot(1).pingMs, 3.5);
}

}  // namespace
}  // namespace kestrune::room_test
