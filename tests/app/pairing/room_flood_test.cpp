// A stranger on another address floods the room's DSU port with pad-data subscriptions and
// controller-information requests from many ports while a phone streams to two emulators on this
// machine and to one on another address that asks again after every packet: the emulators get every
// frame and every answer, and the stranger gets no more answers than its address's request budget.
// Real sockets, real time (subscriptions age on the room's clock as in the program), the room's
// control side on this thread's loop and every peer on a thread of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "app/core/pairing/request_budget.h"
#include "app/core/pairing/room_frame_path.h"
#include "app/core/platform/clock.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/platform/unique_fd.h"
#include "tests/app/pairing/room_test_support.h"

namespace kestrune::room_test {
namespace {

using namespace std::chrono_literals;

std::int64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(std::int64_t at) {
  const timespec when{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

// A blocking UDP socket on a loopback address, for peers on threads of their own.
class BlockingSocket {
 public:
  // `receiveBuffer`: what its kernel buffer is asked to hold (0 keeps the default).
  explicit BlockingSocket(const std::string& address, int receiveBuffer = 0)
      : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (receiveBuffer > 0) setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    bound_ = fd_.valid() && bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    socklen_t length = sizeof local;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  bool bound() const { return bound_; }
  int fd() const { return fd_.get(); }
  std::uint16_t port() const { return port_; }
  void send(std::span<const std::uint8_t> bytes, int port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The next datagram, or nothing after `timeoutMs`.
  std::optional<std::vector<std::uint8_t>> receive(int timeoutMs) const {
    pollfd watch{fd_.get(), POLLIN, 0};
    if (poll(&watch, 1, timeoutMs) <= 0) return std::nullopt;
    std::vector<std::uint8_t> data(2048);
    const ssize_t n = recv(fd_.get(), data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(n));
    return data;
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

// Datagrams the kernel dropped at this network namespace's UDP sockets bound to `port` (their
// buffer was full), from /proc/net/udp's last column.
std::uint64_t socketDrops(int port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  std::uint64_t drops = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, field;
    fields >> slot >> local;
    if (local.size() < 5 || std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
    std::string last;
    while (fields >> field) last = field;
    drops += std::stoull(last);
  }
  return drops;
}

// CPU time (user + system, in clock ticks) of this process's thread named `name`.
long long threadTicks(const std::string& name) {
  long long ticks = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(dir + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(dir + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index >= 14) ticks += std::atoll(field.c_str());
    }
  }
  closedir(tasks);
  return ticks;
}

std::vector<std::uint8_t> subscription(int flags, int slot) {
  auto packet = EmulatorClient::request(dsu::kTypePadData, dsu::kClientPadDataRequestSize, flags, slot);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

// Controller information about `slots` (one answer per slot).
std::vector<std::uint8_t> controllerInformation(std::vector<std::uint8_t> slots) {
  std::vector<std::uint8_t> packet(24 + slots.size(), 0);
  DsuPacketFraming::writeHeader(packet, dsu::kClientMagic, dsu::kTypePortInfo, 0xE1E1);
  packet[20] = static_cast<std::uint8_t>(slots.size());
  std::copy(slots.begin(), slots.end(), packet.begin() + 24);
  DsuPacketFraming::finalizeCrc(packet);
  return packet;
}

bool isControllerInformation(std::span<const std::uint8_t> data) {
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
           std::uint32_t(data[at + 3]) << 24;
  };
  return data.size() == 32 && u32(0) == dsu::kServerMagic && u32(16) == dsu::kTypePortInfo;
}

// The room as the program has it: the machine's clock, GLib's timers and sockets.
struct RealTimeRoom {
  RealTimeRoom()
      : host(messenger), bridge(&messenger), secondScreen(bridge, clock, timers),
        interfaces(loopbackOnly(), [] { return std::optional<std::string>("test-host"); }) {
    host.answer("isUdpPortAllowedInFirewall", engine::EncodableValue(true));
    host.answer("ensureUdpPortAllowedInFirewall", engine::EncodableValue(true));
    store = StateStore::open(dir.path());
    base = randomBasePort();
    store->write(PairingRoomService::kSettingsKey,
                 nlohmann::json{{"roomPort", base - 1}, {"baseRelayPort", base}, {"isVirtualGamepadEnabled", false}});
    PairingRoomPlatform platform;
    platform.clock = &clock;
    platform.timers = &timers;
    platform.store = store;
    room = std::make_unique<PairingRoomService>(interfaces, bridge, secondScreen, platform);
    room->initializeRoom();
  }
  kestrune::engine::EngineMessenger messenger;
  kestrune::test::FakeBridgeHost host;
  NativeBridgeService bridge;
  SystemClock clock;
  GlibTimerScheduler timers;
  SecondScreenService secondScreen;
  // The machine's interfaces, read as the program does; their changes are not watched here.
  NetworkInterfaceService interfaces{DsuNetworkUtils::systemInterfaces, DsuNetworkUtils::systemHostName,
                                     NetworkChangeWatcher{}};
  kestrune::test::TempDir dir;
  std::shared_ptr<StateStore> store;
  int base = 0;
  std::unique_ptr<PairingRoomService> room;
};

struct EmulatorTally {
  std::string address = "127.0.0.1";
  int flags = 0;
  bool asksAfterEveryPacket = false;  // else every second
  std::vector<bool> seen;  // by the phone's frame number; its reader's until it ends
  std::atomic<int> newest{0};
  // Controller information it asked for and was answered (the one that asks after every packet).
  int asked = 0;
  int answered = 0;
  // The requests of the one that asks after every packet, by the fifth of the stream it had reached.
  std::array<int, 5> requestsByFifth{};
  std::uint64_t dropped = 0;  // by the kernel at its socket, its buffer full while its reader was away
};

// What the stranger's ports received while it flooded, and after.
struct StrangerTally {
  std::uint64_t controllerInformation = 0;
  std::uint64_t padData = 0;  // the stream to its subscribed ports and immediate replies
};

TEST(RoomStrangers, SubscriptionFloodFromAnotherAddressCostsTheEmulatorsNoFrame) {
  constexpr int kRateHz = 500;
  constexpr std::int64_t kPeriodNs = 1'000'000'000 / kRateHz;
  constexpr int kWarmUpFrames = 250;      // the phone's first half second: it becomes routed
  constexpr int kMeasuredFrames = 1'750;  // 3.5 s, the flood's 3 s inside it
  constexpr int kFloodPorts = 200;
  constexpr int kFloodPerSecond = 4'000;
  constexpr std::int64_t kFloodNs = 3'000'000'000;
  // After the phone stops, what is still on its way (frames, answers to controller information) is
  // waited for up to the common deadline: on a crowded machine the room runs late, it loses nothing.
  constexpr std::int64_t kFloodDrainNs = 10'000'000'000;

  RealTimeRoom r;
  ASSERT_NE(r.room->boundRoomPort(), 0);
  const DsuPairingSession session = *r.room->currentSnapshot().session;
  const int roomPort = r.room->boundRoomPort();
  const int dsuPort = r.base;

  std::atomic<bool> finished{false};
  std::string failure;
  std::array<EmulatorTally, 3> tallies;
  tallies[0].flags = 1;  // slot 0
  tallies[1].flags = 0;  // every slot
  tallies[2].flags = 1;  // slot 0, from an address of its own, asking again after every packet
  tallies[2].address = "127.0.0.2";
  tallies[2].asksAfterEveryPacket = true;
  std::uint64_t floodSent = 0;
  double floodSeconds = 0;
  StrangerTally stranger;
  long long floodTicks = 0;  // the room's thread's CPU while the stranger floods
  std::uint64_t roomDropped = 0;  // datagrams the kernel dropped at the room's own sockets
  std::thread scenario([&] {
    const auto fail = [&](std::string why) {
      failure = std::move(why);
      finished = true;
    };
    BlockingSocket phone("127.0.0.1");
    if (!phone.bound()) return fail("no phone socket");
    constexpr std::uint32_t kServerId = 0x7F10;
    phone.send(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(session, kServerId, 0, phone.port()), roomPort);
    bool acked = false;
    while (auto reply = phone.receive(3000)) {
      if (isPairAck({*reply, {}})) {
        acked = true;
        break;
      }
    }
    if (!acked) return fail("the phone was not paired");
    std::uint32_t counter = 0;
    const auto frame = [&](int number) {
      return DsuPacketBuilder::buildPadDataResponse(++counter, kServerId, 0,
                                                    padState({0, 0, 1}, {float(number), 0, 0}));
    };
    // The phone's DSU server answers the room's keep-alives by streaming on; it ignores them here.
    std::int64_t next = monotonicNow();
    for (int i = 0; i < kWarmUpFrames; ++i, next += kPeriodNs) {
      sleepUntil(next);
      phone.send(frame(0), roomPort);
    }

    // Emulators on this machine: one reads slot 0, one every slot; each asks again every second. A
    // third asks again after every packet it gets, for controller information every 25th time.
    std::array<std::unique_ptr<BlockingSocket>, 3> emulators;
    for (std::size_t e = 0; e < emulators.size(); ++e) {
      // As large a buffer as the room's own: what is measured is what the room sent, not whether
      // this reader's thread got the processor in time on a crowded machine (with the default
      // 208 KiB, a reader kept off it for half a second lost frames at its own socket).
      emulators[e] = std::make_unique<BlockingSocket>(tallies[e].address, RoomFramePath::kReceiveBufferBytes);
      tallies[e].seen.assign(kMeasuredFrames + 1, false);
      emulators[e]->send(subscription(tallies[e].flags, 0), dsuPort);
      bool answered = false;
      while (auto reply = emulators[e]->receive(2000)) {
        if (isPadData({*reply, {}})) {
          answered = true;
          break;
        }
      }
      if (!answered) return fail("an emulator's subscription was not answered");
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (std::size_t e = 0; e < emulators.size(); ++e) {
      readers.emplace_back([&, e] {
        EmulatorTally& tally = tallies[e];
        std::int64_t renewAt = monotonicNow() + 1'000'000'000;
        int requests = 0;
        std::int64_t nextAskAt = 0;
        // Once stopped, what it asked for may still arrive for a while.
        std::int64_t drainUntil = 0;
        while (true) {
          if (stop.load() && drainUntil == 0) drainUntil = monotonicNow() + kFloodDrainNs;
          if (drainUntil != 0 && (tally.answered == tally.asked || monotonicNow() >= drainUntil)) break;
          if (!tally.asksAfterEveryPacket && monotonicNow() >= renewAt) {
            emulators[e]->send(subscription(tally.flags, 0), dsuPort);
            renewAt += 1'000'000'000;
          }
          auto data = emulators[e]->receive(20);
          if (!data) continue;
          if (isControllerInformation(*data)) ++tally.answered;
          if (const auto packet = DsuPacketParser::parseServerPadPacket(*data)) {
            const int number = static_cast<int>(packet->padState.gyroscope().x);
            if (number >= 1 && number <= kMeasuredFrames) {
              tally.seen[static_cast<std::size_t>(number)] = true;
              tally.newest = std::max(tally.newest.load(), number);
            }
          }
          // It asks after every packet, but not much faster than the phone streams: a reader that
          // ran late and finds a backlog of packets does not send a burst of requests for them,
          // which would meet its own address's request budget, not the flood.
          if (tally.asksAfterEveryPacket && drainUntil == 0 && monotonicNow() >= nextAskAt) {
            nextAskAt = monotonicNow() + kPeriodNs * 3 / 4;
            if (++requests % 25 == 0) {
              emulators[e]->send(controllerInformation({0}), dsuPort);
              ++tally.asked;
            } else {
              emulators[e]->send(subscription(tally.flags, 0), dsuPort);
            }
            if (const int newest = tally.newest.load(); newest >= 1) {
              ++tally.requestsByFifth[static_cast<std::size_t>((newest - 1) * 5 / kMeasuredFrames)];
            }
          }
        }
      });
    }

    // The stranger: 200 ports of 127.0.0.100, each asking in turn, 4,000 requests a second: pad-data
    // subscriptions to every slot and controller information about every slot, by turns. One
    // thread reads what comes back to all its ports.
    std::vector<std::unique_ptr<BlockingSocket>> ports;
    for (int i = 0; i < kFloodPorts; ++i) ports.push_back(std::make_unique<BlockingSocket>("127.0.0.100"));
    std::atomic<bool> floodDone{false};
    std::thread strangerReader([&] {
      std::vector<pollfd> watched;
      for (const auto& port : ports) watched.push_back({port->fd(), POLLIN, 0});
      std::array<std::uint8_t, 2048> buffer{};
      std::int64_t quietUntil = 0;
      while (true) {
        if (floodDone.load() && quietUntil == 0) quietUntil = monotonicNow() + 300'000'000;
        if (quietUntil != 0 && monotonicNow() >= quietUntil) break;
        if (poll(watched.data(), watched.size(), 20) <= 0) continue;
        for (const auto& watch : watched) {
          if (!(watch.revents & POLLIN)) continue;
          ssize_t n;
          while ((n = recv(watch.fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
            const std::span<const std::uint8_t> data(buffer.data(), static_cast<std::size_t>(n));
            if (isControllerInformation(data)) ++stranger.controllerInformation;
            if (data.size() == dsu::kPadDataResponseSize) ++stranger.padData;
          }
        }
      }
    });
    std::thread flood([&] {
      const auto requests = std::array{subscription(0, 0), controllerInformation({0, 1, 2, 3})};
      const std::int64_t gap = 1'000'000'000 / kFloodPerSecond;
      const std::int64_t start = monotonicNow() + 250'000'000;
      sleepUntil(start);
      floodTicks = -threadTicks(RoomNetworkThread::kThreadName);
      for (std::int64_t at = start; at < start + kFloodNs; at += gap) {
        sleepUntil(at);
        ports[floodSent % kFloodPorts]->send(requests[(floodSent / kFloodPorts) % 2], dsuPort);
        ++floodSent;
      }
      floodSeconds = double(monotonicNow() - start) / 1e9;
      floodTicks += threadTicks(RoomNetworkThread::kThreadName);
      floodDone = true;
    });

    next = monotonicNow();
    for (int number = 1; number <= kMeasuredFrames; ++number, next += kPeriodNs) {
      sleepUntil(next);
      phone.send(frame(number), roomPort);
    }
    flood.join();
    strangerReader.join();
    // What is in flight arrives; the readers stop once nothing came for a while.
    for (auto& tally : tallies) {
      const std::int64_t quietUntil = monotonicNow() + kFloodDrainNs;
      while (tally.newest.load() < kMeasuredFrames && monotonicNow() < quietUntil) {
        sleepUntil(monotonicNow() + 5'000'000);
      }
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    for (std::size_t e = 0; e < emulators.size(); ++e) tallies[e].dropped = socketDrops(emulators[e]->port());
    roomDropped = socketDrops(roomPort) + socketDrops(dsuPort);
    finished = true;
  });
  // The control side pairs the phone and routes it; the frame path does the rest.
  const bool done = kestrune::testing::RunMainLoopUntil([&] { return finished.load(); });
  scenario.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_GE(floodSent, std::uint64_t(kFloodPerSecond) * 3 * 9 / 10);
  // What the flood cost the room, for the record (the benchmarks judge speed).
  std::printf("flood: %llu requests in %.2f s; the stranger got %llu controller-information answers and %llu pad-data "
              "packets; the room's thread used %.0f ms of CPU meanwhile (phone included)\n",
              static_cast<unsigned long long>(floodSent), floodSeconds,
              static_cast<unsigned long long>(stranger.controllerInformation),
              static_cast<unsigned long long>(stranger.padData),
              double(floodTicks) * 1000.0 / double(sysconf(_SC_CLK_TCK)));
  // Half the flood asks about four slots: served, it would be answered 24,000 times. The budget
  // serves its address a burst and then a steady rate, whatever it asks for.
  const double served = RequestBudget::kBurst + RequestBudget::kRequestsPerSecond * (floodSeconds + 0.5);
  EXPECT_LE(double(stranger.controllerInformation), 4 * served) << "the stranger was answered beyond its budget";
  for (const auto& tally : tallies) {
    const auto lost = std::count(tally.seen.begin() + 1, tally.seen.end(), false);
    std::vector<int> missing;
    for (int number = 1; number <= kMeasuredFrames && missing.size() < 10; ++number) {
      if (!tally.seen[static_cast<std::size_t>(number)]) missing.push_back(number);
    }
    std::string first;
    for (int number : missing) first += " " + std::to_string(number);
    const char* who = tally.asksAfterEveryPacket ? "the emulator asking after every packet"
                      : tally.flags                ? "the slot-0 emulator"
                                                   : "the every-slot emulator";
    EXPECT_EQ(lost, 0) << who << " lost " << lost << " of " << kMeasuredFrames << " frames (first:" << first
                       << "); its socket dropped " << tally.dropped << " datagrams, the room's sockets " << roomDropped;
    EXPECT_EQ(tally.answered, tally.asked) << who << ": controller information asked for and answered";
  }
  // After nearly every packet: a reader that ran late skips asking for the backlog it finds (on a
  // loaded machine most of it, its thread getting the processor in turns), so what is shown is that
  // it went on asking throughout the stream, the flood's three seconds included, and that
  // controller information was among what it asked.
  for (std::size_t fifth = 0; fifth < tallies[2].requestsByFifth.size(); ++fifth) {
    EXPECT_GT(tallies[2].requestsByFifth[fifth], 0)
        << "the emulator asking after every packet asked nothing in fifth " << fifth + 1 << " of the stream";
  }
  EXPECT_GT(tallies[2].asked, 0) << "the emulator asking after every packet asked for controller information";
}

}  // namespace
}  // namespace kestrune::room_test
