// Load on the real room over loopback: 8 phones stream pad data at 500 Hz each into the room
// socket, and 2 emulators are subscribed to every slot. Reports the frames handled per second,
// the main loop's CPU time per frame (system calls included), phone-to-emulator latency and lost
// deliveries. Run inside scripts/in_netns.sh (it binds loopback ports only).
//
//   build/bench/bench/bench_room [seconds]
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "app/core/bridge/native_bridge_service.h"
#include "app/core/pairing/pairing_room_service.h"
#include "app/core/platform/glib_timer_scheduler.h"
#include "app/core/second_screen/second_screen_service.h"
#include "app/core/storage/state_store.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_framing.h"
#include "core/src/dsu/dsu_packet_parser.h"
#include "core/src/pairing/dsu_pairing_handshake_codec.h"
#include "engine/engine_messenger.h"

using namespace kestrune;
using Steady = std::chrono::steady_clock;

namespace {

// The count is tied to the two relay ports of four slots each that main() subscribes to and the
// receiver decodes.
constexpr int kPhones = 8;
constexpr int kRateHz = 500;
constexpr int kEmulatorsPerPort = 2;

// On Linux steady_clock runs on CLOCK_MONOTONIC, so these values can serve as deadlines for
// clock_nanosleep below.
int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count(); }

// Counts the calling thread only. Both readings must come from the main thread, which runs the
// room, so the load and receiver threads stay out of the figure.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A plain loopback UDP socket for the load and receive threads.
struct RawSocket {
  // The struct owns the descriptor and closes it on destruction. It is kept behind unique_ptr, so
  // a growing vector moves pointers and never copies a descriptor.
  int fd = -1;
  uint16_t port = 0;
  RawSocket() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // Asks for 4 MiB so that a burst can wait in the queue; the kernel may grant less, up to its
    // own limit.
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The bind used port 0, so the port the kernel chose has to be read back.
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
  }
  ~RawSocket() { close(fd); }
  void sendTo(const std::vector<uint8_t>& bytes, int toPort) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
};

}  // namespace

// The main thread runs the room's event loop, so the room makes progress only inside pump(). One
// extra thread sends for all phones and another receives for all emulators.
int main(int argc, char** argv) {
  // A missing argument means 5 seconds; text that is not a number, zero and negative values become
  // 1.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // A GLib critical aborts the run instead of letting it print figures from a broken state.
  g_log_set_always_fatal(G_LOG_LEVEL_CRITICAL);

  gchar* dir = g_dir_make_tmp("kestrune_room_bench_XXXXXX", nullptr);
  auto store = StateStore::open(dir);
  std::random_device random;
  // A random base makes a clash with ports already in use less likely. With base 30000 the room
  // uses 29999 and the relays 30000 and 30001.
  const int base = std::uniform_int_distribution<int>(20000, 60000)(random);
  // Written before the room is built, so the ports are in the store when initializeRoom() runs.
  store->write(PairingRoomService::kSettingsKey, {{"roomPort", base - 1}, {"baseRelayPort", base}});

  engine::EngineMessenger messenger;
  NativeBridgeService bridge(&messenger, false);
  SystemClock clock;
  GlibTimerScheduler timers;
  SecondScreenService secondScreen(bridge, clock, timers);
  // Both callbacks give fixed answers, so the run does not depend on the machine's real network
  // interfaces.
  NetworkInterfaceService interfaces(
      [] { return std::optional(std::vector<NetworkInterfaceAddress>{{"lo", "127.0.0.1", true}}); },
      [] { return std::optional<std::string>("bench"); });
  PairingRoomPlatform platform;
  platform.clock = &clock;
  platform.timers = &timers;
  platform.store = store;
  platform.testMode = false;
  PairingRoomService room(interfaces, bridge, secondScreen, platform);
  const auto snapshot = room.initializeRoom();
  const int roomPort = static_cast<int>(snapshot.payload.port);
  GMainContext* context = g_main_context_default();
  // Runs the main loop until the condition holds or the time is up, and returns the condition's
  // final value. The condition is tested between iterations, so one that is already true returns
  // without running the loop. A condition that is always false simply runs the room for the given
  // time.
  const auto pump = [&](auto until, int timeoutMs) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    // A blocking loop, as in the application; a short wake-up source bounds each wait.
    const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!until() && Steady::now() < deadline) g_main_context_iteration(context, TRUE);
    // Without this each call would leave another 20 ms timer behind, adding wake-ups to the CPU
    // time measured later.
    g_source_remove(wake);
    return until();
  };

  std::vector<std::unique_ptr<RawSocket>> phones;
  for (int i = 0; i < kPhones; ++i) {
    phones.push_back(std::make_unique<RawSocket>());
    // The load thread later puts the same id, 0x1000 + i, in this phone's data packets, so the two
    // must stay equal.
    phones.back()->sendTo(DsuPairingHandshakeCodec::buildMobilePairHelloPacket(*snapshot.session, 0x1000 + i, 0,
                                                                               phones.back()->port),
                          roomPort);
    // Phones pair one at a time, so phone i becomes player i. The receiver relies on that order
    // when it looks up send times.
    const bool paired = pump([&] { return room.currentSnapshot().players[i].isConnected; }, 2000);
    if (!paired) {
      std::fprintf(stderr, "phone %d did not pair\n", i + 1);
      return 1;
    }
  }
  std::vector<std::unique_ptr<RawSocket>> emulators;
  std::vector<int> emulatorPort;
  for (int port : {base, base + 1}) {
    for (int e = 0; e < kEmulatorsPerPort; ++e) {
      emulators.push_back(std::make_unique<RawSocket>());
      emulatorPort.push_back(port);
      // Everything after the header stays zero, which in the DSU protocol asks for all slots of
      // the port rather than a single one.
      auto request = std::vector<uint8_t>(dsu::kClientPadDataRequestSize, 0);
      DsuPacketFraming::writeHeader(request, dsu::kClientMagic, dsu::kTypePadData, 0xE000 + e);
      DsuPacketFraming::finalizeCrc(request);
      emulators.back()->sendTo(request, port);
    }
  }
  pump([] { return false; }, 300);  // subscriptions and their immediate replies
  // Frames are numbered from 0 here, so a leftover reply with zero touch coordinates would pass
  // for frame 0 and be counted as a delivery.
  for (auto& emulator : emulators) {  // drop the immediate replies
    std::array<uint8_t, 256> buffer{};
    while (recv(emulator->fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }
  }

  const int framesPerPhone = seconds * kRateHz;
  // One flat table, indexed by phone * framesPerPhone + frame. A 5 s run has 2500 frames per
  // phone, so 20000 entries, and room for 40000 latencies. It must keep its size, as both threads
  // use it and atomics cannot be moved.
  std::vector<std::atomic<int64_t>> sentAt(kPhones * framesPerPhone);
  std::vector<int64_t> latenciesNs;
  latenciesNs.reserve(static_cast<size_t>(kPhones) * framesPerPhone * kEmulatorsPerPort);
  std::atomic<bool> loadDone{false};
  std::atomic<bool> receiveDone{false};
  int64_t delivered = 0;

  std::thread receiver([&] {
    std::vector<pollfd> fds;
    for (auto& emulator : emulators) fds.push_back({emulator->fd, POLLIN, 0});
    std::array<uint8_t, 256> buffer{};
    while (!receiveDone.load()) {
      // The 20 ms timeout lets the thread notice receiveDone when no traffic arrives.
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t e = 0; e < fds.size(); ++e) {
        if (!(fds[e].revents & POLLIN)) continue;
        ssize_t n;
        // One readiness event may stand for many datagrams, so the socket is read until it is
        // empty.
        while ((n = recv(fds[e].fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
          // Taken before parsing, so the parse is not part of the latency. The time this thread
          // took to wake up is.
          const int64_t at = nowNs();
          const auto packet = DsuPacketParser::parseServerPadPacket(std::span(buffer.data(), static_cast<size_t>(n)));
          if (!packet) continue;
          const int slot = buffer[20];
          // The first relay port carries players 1 to 4 and the second 5 to 8, so slot 2 on the
          // second port is player 7.
          const int player = (emulatorPort[e] == base ? 1 : 5) + slot;
          const auto& touch = packet->padState.touch1();
          // Reverses the split made by the load thread: x = 4464 and y = 1 give frame 70000. The
          // range check that follows protects the table lookup.
          const int index = touch.x | (touch.y << 16);
          if (index < 0 || index >= framesPerPhone) continue;
          latenciesNs.push_back(at - sentAt[(player - 1) * framesPerPhone + index].load(std::memory_order_relaxed));
          ++delivered;
        }
      }
    }
  });

  std::thread load([&] {
    // 500 Hz times 8 phones gives one send every 250,000 ns, and each phone's turn comes round
    // every 2 ms.
    const int64_t periodNs = 1'000'000'000LL / (kRateHz * kPhones);  // the phones take turns
    int64_t next = nowNs();
    std::vector<uint32_t> counters(kPhones, 0);
    for (int frame = 0; frame < framesPerPhone; ++frame) {
      for (int phone = 0; phone < kPhones; ++phone) {
        // The schedule moves by a fixed step whatever the wake-up time was. After a stall the
        // overdue frames go out back to back and none is skipped, so the planned total still
        // holds.
        next += periodNs;
        const timespec due{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        DsuPadState::Fields fields;
        fields.touch1 = {true, 1, frame & 0xFFFF, frame >> 16};
        fields.accelerometer = {0.1, 0.2, 0.9};
        fields.gyroscope = {1, 2, 3};
        fields.battery = 5;
        fields.connectionType = 2;
        fields.model = 2;
        const auto bytes =
            DsuPacketBuilder::buildPadDataResponse(++counters[phone], 0x1000 + phone, 0, DsuPadState(fields));
        // Stored after the packet is built and before it is sent, so the latency leaves out the
        // building and the entry is filled before the frame can arrive.
        sentAt[phone * framesPerPhone + frame].store(nowNs(), std::memory_order_relaxed);
        phones[phone]->sendTo(bytes, roomPort);
      }
    }
    loadDone = true;
  });

  const double cpuBefore = threadCpuSeconds();
  const auto wallBefore = Steady::now();
  // The five extra seconds bound the wait if the load thread falls behind its schedule.
  pump([&] { return loadDone.load(); }, (seconds + 5) * 1000);
  pump([] { return false; }, 200);  // what is still in flight
  const double cpu = threadCpuSeconds() - cpuBefore;
  // Takes off the 200 ms spent waiting for the last frames, so the idle tail does not lower the
  // rate.
  const double wall = std::chrono::duration<double>(Steady::now() - wallBefore).count() - 0.2;
  // The order matters: sending has finished before the receiver is told to stop, and the receiver
  // is joined before its latencies and delivery count are read without a lock.
  load.join();
  receiveDone = true;
  receiver.join();

  const int64_t frames = static_cast<int64_t>(kPhones) * framesPerPhone;
  // Each frame should reach both emulators on its port, so 20000 frames make 40000 expected
  // deliveries.
  const int64_t expected = frames * kEmulatorsPerPort;
  std::sort(latenciesNs.begin(), latenciesNs.end());
  // Needs the sorted vector. With 40000 samples, p = 0.99 picks index 39600, and the 1 - 1e-9 used
  // for the maximum picks 39999. The min() keeps the index inside the vector, and an empty run
  // reports 0. Nanoseconds are turned into microseconds.
  const auto percentile = [&](double p) {
    if (latenciesNs.empty()) return 0.0;
    return latenciesNs[std::min(latenciesNs.size() - 1, static_cast<size_t>(p * latenciesNs.size()))] / 1000.0;
  };
  std::printf("phones %d x %d Hz, %d emulators per slot, %d s\n", kPhones, kRateHz, kEmulatorsPerPort, seconds);
  std::printf("frames handled per second: %.0f\n", frames / wall);
  std::printf("main-loop CPU per frame: %.2f us (user + system)\n", cpu * 1e6 / frames);
  std::printf("latency phone -> emulator: p50 %.1f us, p99 %.1f us, max %.1f us\n", percentile(0.50),
              percentile(0.99), percentile(1.0 - 1e-9));
  std::printf("deliveries: %lld of %lld (%lld lost)\n", static_cast<long long>(delivered),
              static_cast<long long>(expected), static_cast<long long>(expected - delivered));
  g_free(dir);
  return 0;
}
