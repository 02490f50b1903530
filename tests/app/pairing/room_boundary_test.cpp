// The room's boundary: the key travels in the clear, so joins and pair hellos are answered only
// from the host's own networks and loopback. Peers elsewhere are loopback peers the transport shows
// under other addresses, and, on real sockets, peers in a network namespace of the test's own
// reached over a veth pair (10.200.x; nothing leaves the machine).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/app/pairing/room_test_support.h"
#include "tests/support/network_namespace.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;

nlohmann::json keyedJoin(const PairingRoomService& room, const std::string& id, int seq) {
  return {{"t", "join"}, {"k", room.sessionKey()}, {"id", id}, {"n", id}, {"seq", seq}};
}

std::vector<LocalSubnet> subnets(std::initializer_list<std::pair<const char*, int>> list) {
  std::vector<LocalSubnet> out;
  for (const auto& [address, length] : list) out.push_back(*LocalSubnet::of(address, length));
  return out;
}

// The room as if the machine sat on 192.168.1.20/24 (and on whatever `extra` holds).
struct LanRoom {
  LanRoom() {
    h.interfaces = NetworkInterfaceService(
        [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"eth0", "192.168.1.20", false}}); },
        [] { return std::optional<std::string>("test-host"); },
        [this] {
          auto list = subnets({{"192.168.1.20", 24}, {"fd00:1::20", 64}});
          list.insert(list.end(), extra.begin(), extra.end());
          return std::optional(list);
        });
    h.room->initializeRoom();
  }
  bool connected(const std::string& deviceId) const {
    const auto players = h.room->currentSnapshot().players;
    return std::any_of(players.begin(), players.end(),
                       [&](const RoomPlayerSlot& slot) { return slot.isConnected && slot.deviceId == deviceId; });
  }
  RoomHarness h;
  std::vector<LocalSubnet> extra;
};

TEST(RoomBoundary, KeyedJoinAndHelloAreAnsweredOnlyFromTheHostsNetworks) {
  LanRoom lan;
  RoomHarness& h = lan.h;
  struct Case {
    const char* joinAs;   // the host a keyed join comes from
    const char* helloAs;  // the host a pair hello comes from
    bool onHostNetwork;
  };
  const Case cases[] = {
      {"10.9.8.7", "10.9.8.8", false},           // routed from another network
      {"192.168.2.33", "192.168.2.34", false},   // the next subnet over
      {"fd00:2::33", "fd00:2::34", false},       // IPv6, another prefix
      {"192.168.1.33", "192.168.1.34", true},    // phones on the host's network
      {"192.168.1.250", "192.168.1.251", true},
      {"fd00:1::33", "fd00:1::34", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string joinWire = "127.0.0." + std::to_string(70 + ++n);
    const std::string helloWire = "127.0.0." + std::to_string(70 + ++n);
    h.transport->standIn(joinWire, c.joinAs);
    h.transport->standIn(helloWire, c.helloAs);
    PhoneSimulator joiner(0x7100 + n, joinWire), hello(0x7200 + n, helloWire);
    joiner.sendJson(keyedJoin(*h.room, c.joinAs, 3), h.roomPort);
    hello.sendHello(h.session(), h.roomPort);
    ASSERT_TRUE(h.roundTrip());
    if (c.onHostNetwork) {
      EXPECT_EQ(joiner.count(jsonType("ack")), 1u) << c.joinAs;
      EXPECT_TRUE(lan.connected(c.joinAs)) << c.joinAs;
      EXPECT_EQ(hello.count(isPairAck), 1u) << c.helloAs;
    } else {
      // Refused without a word: an answer would carry the key or make this host a reflector.
      EXPECT_TRUE(joiner.received.empty()) << c.joinAs;
      EXPECT_FALSE(lan.connected(c.joinAs)) << c.joinAs;
      EXPECT_TRUE(hello.received.empty()) << c.helloAs;
    }
  }
  for (const auto& slot : h.room->currentSnapshot().players) {
    if (slot.isConnected) {
      const std::string ip = slot.remoteIp.value_or("");
      EXPECT_TRUE(ip.starts_with("192.168.1.") || ip.starts_with("fd00:1::")) << ip;
    }
  }
}

TEST(RoomBoundary, ANetworkThatComesUpIsAdmittedWithoutAFreshStart) {
  LanRoom lan;
  RoomHarness& h = lan.h;
  h.transport->standIn("127.0.0.90", "10.44.0.9");
  PhoneSimulator phone(0x7390, "127.0.0.90");
  phone.sendJson(keyedJoin(*h.room, "late-wifi", 1), h.roomPort);
  ASSERT_TRUE(h.roundTrip());
  EXPECT_FALSE(lan.connected("late-wifi"));

  // The host joins 10.44.0.0/16: within the gate's refresh the phone there is answered.
  lan.extra = subnets({{"10.44.0.2", 16}});
  h.clock.advance(LocalNetworkGate::kRefreshInterval);
  phone.sendJson(keyedJoin(*h.room, "late-wifi", 2), h.roomPort);
  EXPECT_EQ(phone.waitFor(1, jsonType("ack")).size(), 1u);
  EXPECT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return lan.connected("late-wifi"); }));
}

// ---- the DSU server's places ----------------------------------------------------------------------

TEST(RoomBoundary, ALocalEmulatorGetsFramesBesideALanHostThatAskedForEveryPlace) {
  RoomHarness h;
  PhoneSimulator phone(0x7601);
  h.pair(phone);
  // One LAN host with four addresses, eight emulator sockets on each: every place there is.
  std::vector<std::unique_ptr<EmulatorClient>> lanHost;
  for (int address = 1; address <= 4; ++address) {
    const std::string wire = "127.0.2." + std::to_string(address);
    h.transport->standIn(wire, "192.168.1." + std::to_string(40 + address));
    for (size_t i = 0; i < PairingRoomService::kMaxSubscribersPerAddress; ++i) {
      lanHost.push_back(std::make_unique<EmulatorClient>(wire));
      lanHost.back()->subscribe(h.base);
    }
  }
  EmulatorClient marker;
  ASSERT_TRUE(marker.roundTrip(h.base)) << "every subscription of the LAN host was handled";
  EmulatorClient local;  // started after it, on this machine
  local.subscribe(h.base);
  ASSERT_TRUE(local.roundTrip(h.base));
  for (auto& emulator : lanHost) emulator->received.clear();
  local.received.clear();

  for (int frame = 0; frame < 5; ++frame) phone.sendPad(padState({0, 0, 1}, {}), h.roomPort);
  EXPECT_EQ(local.waitFor(5, isPadData).size(), 5u) << "the local emulator gets every frame";
  ASSERT_TRUE(h.roundTrip());
  size_t served = 0;
  for (auto& emulator : lanHost) served += emulator->count(isPadData) > 0 ? 1 : 0;
  EXPECT_EQ(served, PairingRoomService::kMaxSubscribersPerPort - RoomState::kLocalSubscriberPlaces)
      << "other hosts share what this machine's places leave";
}

// ---- real sockets over a veth pair --------------------------------------------------------------

// Runs a program to its end; false when it cannot be started or fails.
bool run(std::vector<std::string> argv, std::string* error) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GError* spawnError = nullptr;
  const bool started = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                    &err, &status, &spawnError);
  std::string command;
  for (const auto& arg : argv) command += arg + " ";
  if (!started) {
    *error = command + ": " + (spawnError ? spawnError->message : "not started");
    g_clear_error(&spawnError);
    return false;
  }
  const bool ok = g_spawn_check_wait_status(status, nullptr);
  if (!ok) *error = command + ": " + (err ? err : "");
  g_free(err);
  return ok;
}

// Two network namespaces of the test's own joined by a veth pair. The "near" one is the test
// program's private namespace; a program started by hand outside one moves the calling thread
// (and so the room, its sockets and threads, made after this) into a fresh one until the end, so
// nothing of this is ever seen from the machine's own. It holds kt-room0 at 10.200.1.1/24 and
// routes 10.201.0.0/24 through the far side; the far namespace holds kt-far0 at 10.200.1.2/24 and
// 10.201.0.2/32, a host on the room's subnet and one on a network the room only reaches through a
// router.
class VethNeighbour {
 public:
  VethNeighbour() {
    if (!testing::inPrivateNetworkNamespace()) {
      homeNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      if (homeNs_ < 0 || unshare(CLONE_NEWNET) != 0) {
        error_ = "no network namespace could be made for the room";
        return;
      }
      movedIn_ = true;
      if (!run({"ip", "link", "set", "lo", "up"}, &error_)) return;
    }
    std::thread([this] {
      if (unshare(CLONE_NEWNET) == 0) farNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    }).join();
    if (farNs_ < 0) {
      error_ = "no network namespace could be made";
      return;
    }
    const std::string far = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(farNs_);
    const auto inFar = [&](std::vector<std::string> argv) {
      argv.insert(argv.begin(), "--net=" + far);
      argv.insert(argv.begin(), "nsenter");
      return argv;
    };
    ready_ = run({"ip", "link", "add", "kt-room0", "type", "veth", "peer", "name", "kt-far0", "netns", far}, &error_) &&
             run({"ip", "addr", "add", "10.200.1.1/24", "dev", "kt-room0"}, &error_) &&
             run({"ip", "link", "set", "kt-room0", "up"}, &error_) &&
             run(inFar({"ip", "link", "set", "lo", "up"}), &error_) &&
             run(inFar({"ip", "addr", "add", "10.200.1.2/24", "dev", "kt-far0"}), &error_) &&
             run(inFar({"ip", "addr", "add", "10.201.0.2/32", "dev", "kt-far0"}), &error_) &&
             run(inFar({"ip", "link", "set", "kt-far0", "up"}), &error_) &&
             run({"ip", "route", "add", "10.201.0.0/24", "via", "10.200.1.2"}, &error_);
  }
  ~VethNeighbour() {
    std::string ignored;
    if (!movedIn_) run({"ip", "link", "del", "kt-room0"}, &ignored);  // takes its peer with it
    // A namespace goes with its last reference: the far one with its descriptor, a near one made
    // here with the room's sockets and threads, gone before this.
    if (farNs_ >= 0) close(farNs_);
    if (movedIn_ && setns(homeNs_, CLONE_NEWNET) != 0) ADD_FAILURE() << "the test thread stays in its namespace";
    if (homeNs_ >= 0) close(homeNs_);
  }
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

  // A phone whose socket lives in the far namespace, bound to `address` there.
  std::unique_ptr<PhoneSimulator> phoneAt(const std::string& address, uint32_t serverId) {
    std::unique_ptr<PhoneSimulator> phone;
    std::thread([&] {
      if (setns(farNs_, CLONE_NEWNET) == 0) phone = std::make_unique<PhoneSimulator>(serverId, address);
    }).join();
    return phone;
  }

 private:
  int homeNs_ = -1;
  int farNs_ = -1;
  bool movedIn_ = false;
  bool ready_ = false;
  std::string error_;
};

TEST(RoomBoundaryOverVeth, AJoinRoutedFromAnotherNetworkIsRefusedAndOneFromTheSubnetTaken) {
  VethNeighbour neighbour;
  ASSERT_TRUE(neighbour.ready()) << neighbour.error();
  RoomHarness h;  // the machine's own interfaces: loopback and kt-room0
  h.transport->allowOnWire("10.200.");
  h.transport->allowOnWire("10.201.");
  auto near = neighbour.phoneAt("10.200.1.2", 0x7501);
  auto routed = neighbour.phoneAt("10.201.0.2", 0x7502);
  ASSERT_TRUE(near && routed);

  routed->send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(h.session(), routed->serverId, 0, 0),
               static_cast<uint16_t>(h.roomPort), "10.200.1.1");
  const std::string join = keyedJoin(*h.room, "routed", 7).dump();
  routed->send(std::span(reinterpret_cast<const uint8_t*>(join.data()), join.size()),
               static_cast<uint16_t>(h.roomPort), "10.200.1.1");
  const std::string nearJoin = keyedJoin(*h.room, "near", 8).dump();
  near->send(std::span(reinterpret_cast<const uint8_t*>(nearJoin.data()), nearJoin.size()),
             static_cast<uint16_t>(h.roomPort), "10.200.1.1");

  // The phone on the subnet is acknowledged and plays; by then the routed one's datagrams, sent
  // before, have been handled too.
  EXPECT_EQ(near->waitFor(1, jsonType("ack")).size(), 1u);
  ASSERT_TRUE(kestrune::testing::RunMainLoopUntil([&] { return h.slot(1).isConnected; }));
  ASSERT_TRUE(h.roundTrip());
  EXPECT_EQ(h.slot(1).deviceId, "near");
  EXPECT_EQ(h.slot(1).remoteIp, "10.200.1.2");
  EXPECT_FALSE(h.slot(2).isConnected) << h.slot(2).deviceId.value_or("");
  EXPECT_TRUE(routed->received.empty()) << "the routed host was answered " << routed->received.size() << " times";
}

}  // namespace
}  // namespace kestrune::room_test
